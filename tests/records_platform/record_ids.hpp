#pragma once
// Fixed ids for the records' texts: an action (or account) id and a session (or owner) id.

namespace tolvek::records::test {

inline constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kSession = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

}  // namespace tolvek::records::test
