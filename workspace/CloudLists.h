#pragma once
// The account's templates and domains as the workspace lists them: all of them, up to a limit
// no account reaches. The cloud answers at most the rows asked for, so one row more than the
// limit is asked for: when it comes, the list was cut and says so.

#include <cstddef>
#include <string>
#include <vector>

namespace qn {

// As many rows as the publish window's folder lists ask for.
inline constexpr int CloudListLimit = 5000;

// Keeps the first `limit` rows; true when the cloud sent more, that is when the list is cut.
template <class T> bool CutCloudList(std::vector<T> &rows, int limit) {
    if (rows.size() <= static_cast<std::size_t>(limit))
        return false;
    rows.resize(static_cast<std::size_t>(limit));
    return true;
}

// The line a cut list shows after its rows; `what` names the rows ("templates", "domains").
inline std::string CutCloudListNote(int limit, const std::string &what) {
    return "Only the first " + std::to_string(limit) + " " + what + " are listed: the account has more";
}

} // namespace qn
