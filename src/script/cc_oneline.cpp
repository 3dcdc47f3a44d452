// Parser side of the line-end shorthands; the rule is stated in cc_oneline.h.
#include "script/cc_oneline.h"

#include "script/cc_lex.h"

// With -1, every parenthesis the lexer counts moves the value further below zero, so it never
// reaches 0 and the one-line form is ruled out.
void oneline_watch_condition(LexState* ls) { ls->oneline.paren_depth = ls->t.token == '(' ? 1 : -1; }

bool oneline_open(LexState* ls, int long_form, int line) {
    const int t = ls->t.token;
    // The form applies only when paren_depth is exactly 0, meaning the first group has closed and
    // no parenthesis has been lexed since.
    if (ls->oneline.paren_depth != 0 || t == long_form || t == TK_EOS || ls->linenumber != line) return false;
    ls->oneline.eol_wanted++;
    return true;
}

bool oneline_close(LexState* ls) {
    switch (ls->t.token) {
        case TK_EOL:
            // The lexer already took one off eol_wanted when it produced this <eol>.
            luaX_next(ls);
            return true;
        case TK_EOS:
            return true;
        case TK_ELSE:
        case TK_ELSEIF:
        case TK_END:
        case TK_UNTIL:
            ls->oneline.eol_wanted--;  // rule 5
            return true;
        default:
            return false;
    }
}

bool oneline_close_print(LexState* ls) {
    if (ls->t.token == TK_EOL) {
        luaX_next(ls);
        return true;
    }
    // Unlike oneline_close, keywords such as 'end' cannot close a '?'.
    return ls->t.token == TK_EOS;
}
