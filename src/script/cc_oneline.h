// The dialect's line-end shorthands: one-line if and while, and '?'.
//
//   if (cond) stat* [else stat* | elseif cond then stat*] <eol>
//   while (cond) stat* <eol>
//   ? [explist] <eol>                          -- print(explist)
//
// The rule. Two counters in the lexer state drive it, and only the
// functions of this module (cc_oneline.h, cc_oneline.cpp) change them.
//
// 1. An if or while takes the one-line form when its condition begins with
//    '(', no other parenthesis is lexed after the one that closes that group
//    (so "(a) or b" qualifies, "(a) + (b)" does not), and the token after the
//    condition is neither 'then'/'do' nor the end of the chunk and lies on
//    the line of the keyword. paren_depth tracks this: the parser sets it to
//    1 (condition begins with '(') or -1, and the lexer counts every '(' and
//    ')' after that; 0 means the first group has just closed.
// 2. eol_wanted counts the statements waiting for a line end: a one-line
//    if/while adds one when the parser chooses the form, '?' adds one when
//    the lexer reads it.
// 3. While eol_wanted is not zero, a line end is the token <eol> and takes
//    one off; otherwise line ends are white space. <eol> ends a block.
// 4. A line end right after the last token (no blank or comment between)
//    closes every waiting statement: the lexer gives one <eol> for each.
//    With a blank or comment before it, it closes only the innermost one.
// 5. A one-line if/while may also end at the 'else', 'elseif', 'end' or
//    'until' of an enclosing construct ("do if (a) f() end"): it then gives
//    up its line end, and eol_wanted drops by one without an <eol>.
#pragma once

struct LexState;

struct oneline_state {
    int eol_wanted;   // statements waiting for a line end
    int paren_depth;  // parenthesis tracker of an if/while condition
};

// ---- lexer side (on every token: inline) ----

inline void oneline_reset(oneline_state& s) {
    s.eol_wanted = 0;
    s.paren_depth = -1;
}

inline void oneline_lex_paren(oneline_state& s, bool open) {
    if (open && s.paren_depth > 0)
        s.paren_depth++;
    else
        s.paren_depth--;
}

inline void oneline_lex_qprint(oneline_state& s) { s.eol_wanted++; }

// A line end read between tokens: whether it is an <eol> token (rule 3).
inline bool oneline_lex_line_end(oneline_state& s) {
    if (s.eol_wanted == 0) return false;
    s.eol_wanted--;
    return true;
}

// Before a token is read: whether to give an <eol> now, the line end right
// after the last token staying for the next waiting statement (rule 4).
inline bool oneline_lex_close_more(oneline_state& s, bool at_line_end) {
    if (s.eol_wanted <= 1 || !at_line_end) return false;
    s.eol_wanted--;
    return true;
}

// ---- parser side ----

// Called with the first token of an if/while condition current.
void oneline_watch_condition(LexState* ls);
// After the condition of an if/while on line `line`: whether the one-line
// form applies (rule 1), the statement then waiting for its line end.
// long_form is TK_THEN or TK_DO.
bool oneline_open(LexState* ls, int long_form, int line);
// After the body of a one-line if/while: consumes its end (rules 3 and 5);
// false when the current token cannot end it.
bool oneline_close(LexState* ls);
// After the expressions of '?': consumes its <eol>; false when the current
// token cannot end it.
bool oneline_close_print(LexState* ls);
