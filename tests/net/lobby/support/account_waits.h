// The account worker's waits in tests (the 2 s between sign-in polls, the
// session's back-off): kept as asked, or all made one length, and recorded.
// Linking this library defines the override the account layer looks for.
#pragma once
#include <vector>

namespace lobbytest {

// Every wait of the account worker becomes ms long (0: none).
void account_waits_shorten(int ms);
// Waits last as long as asked (the default).
void account_waits_as_asked();
// The waits asked for since the last clear, in order.
std::vector<int> account_waits_asked();
void account_waits_clear();

}  // namespace lobbytest
