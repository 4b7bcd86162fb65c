#pragma once
// Named index definitions of a client dataset: the fields that order the records, which of them
// run descending and which compare text without regard to case. Selecting one by name orders
// the dataset by it; a unique or primary one also refuses a second record with the same key.

#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DataSet.h"

namespace qn {

// Bits of TIndexDef::Options. ixDescending and ixCaseInsensitive apply to every field of the
// index; DescFields and CaseInsFields name single fields.
enum TIndexOption : int {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
};

struct TIndexDef {
    std::string Name;
    // Field names separated by ";".
    std::string Fields;
    std::string DescFields;
    std::string CaseInsFields;
    int Options = 0;
};

class TIndexDefs {
  public:
    TIndexDef &Add(std::string name, std::string fields, int options = 0);
    void Clear() { defs_.clear(); }
    int Count() const { return static_cast<int>(defs_.size()); }
    TIndexDef &operator[](int index) { return defs_.at(static_cast<std::size_t>(index)); }
    const TIndexDef &operator[](int index) const { return defs_.at(static_cast<std::size_t>(index)); }
    // The definition named `name` (ASCII case ignored), or null.
    const TIndexDef *Find(std::string_view name) const;

  private:
    std::vector<TIndexDef> defs_;
};

// One field of an active order: the stored column and how it compares.
struct TIndexKey {
    int Field = -1;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// The keys of `names` (separated by ";"), ascending and case-sensitive; raises "Field 'x' not
// found" for a name `defs` lacks.
std::vector<TIndexKey> IndexKeysOfNames(std::string_view names, const TFieldDefs &defs);
std::vector<TIndexKey> IndexKeysOf(const TIndexDef &index, const TFieldDefs &defs);

// Text folded for comparisons that ignore case: ASCII and the letters of the Latin, Greek and
// Cyrillic alphabets that have a case.
std::string FoldCase(std::string_view text);

} // namespace qn
