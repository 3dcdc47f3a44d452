// The host's report of errors that no script can catch.
#pragma once

// Called with an error that the state passes to its warning function and no
// script can catch: one raised by a finalizer ("__gc metamethod"), or by a
// closing method while another error goes on ("__close metamethod"). The
// host points it at its error report; NULL reports nothing.
typedef void (*lua_LostErrorFn)(const char *where, const char *msg);
extern lua_LostErrorFn lua_lost_error_hook;
