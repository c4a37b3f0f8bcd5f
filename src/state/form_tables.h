// The constant tables that define the application form (role titles, prompts, limits, rows),
// the answer store, and the field lookup that maps a field number onto them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/pstring.h"

namespace appform {

inline constexpr int kRoleCount = 5;  // roles with a form; 6 is " Quit "
inline constexpr int kQuitRole = 6;
inline constexpr int kMaxFields = 15;
inline constexpr int kGeneralFields = 6;
inline constexpr int kRoleItems = 9;

// Index 0 is unused so that the tables read as the roles are numbered, 1..6.
inline constexpr std::array<std::string_view, 7> RoleTitles = {
    "", " BBS/FTP SiteOp ", " BBS/FTP Courier ", " Coder ", " Artist ", " Supplier ", " Quit ",
};

// [r][0]: the number of fields of role r's form (6 for the general section r = 0);
// [r][i]: the longest answer item i may have, 0 when the item does not exist.
inline constexpr int16_t FieldLimits[6][10] = {
    {6, 50, 50, 50, 50, 50, 2, 0, 0, 0},      // general
    {12, 3, 31, 31, 31, 3, 50, 0, 0, 0},      // SiteOp
    {14, 3, 34, 39, 18, 1, 1, 1, 50, 0},      // Courier
    {15, 37, 3, 3, 1, 57, 49, 76, 76, 76},    // Coder
    {15, 43, 38, 35, 1, 57, 49, 76, 76, 76},  // Artist
    {15, 3, 65, 37, 26, 1, 49, 76, 76, 76},   // Supplier
};

// [r][i], i = 1..9 (index 0 unused). Items 7-9 of roles 3-5 are unlabelled input lines.
inline constexpr std::string_view FieldPrompts[6][10] = {
    {"", "Your Nick : ", "IRC Nick  : ", "Real Name : ", "Country   : ", "Real Email: ",
     "Age       : ", "", "", ""},
    {"", "FTP or BBS Site? ", "Site name: ", "Storage of Your Site (gig): ", "Speed of Your site: ",
     "Do you allow individual private login? ", "Name your affiliation(s): ", "", "", ""},
    {"", "FTP or BBS Courier? ", "How many megz can you transfer each week? ",
     "How long have you been on the scene? ",
     "How fast do you have access to new releasez?(0 min-1 day) ", "Do you have a shell? ",
     "Do you know how to use a shell? ", "How many groups are you in as a Courier? ",
     "Name your affiliation(s): ", ""},
    {"", "Do you know C/VC/VB/Pascal/Asm/Delphi? ", "Can you code graphic demo? ",
     "Can you code windows application: ", "How many groups are you in as a coder? ",
     "Name those groups: ", "What can you offer to ZAV? ", "", "", ""},
    {"", "What kind of graphic can you do? ", "How often can you do graphic for ZAV? ",
     "What kind of graphic program do you use? ", "How many groups are you in as an artist? ",
     "Name those groups: ", "What can you offer to ZAV? ", "", "", ""},
    {"", "Are you currently working in a computer company/shop? ",
     "Name them: ", "How often can you supply new releases? ",
     "What kind of new release can you get?(gamez/appz) ",
     "Are you currently in other group(s) as a supplier? ", "What can you offer to ZAV? ", "", "",
     ""},
};

// Screen row of field k = 1..15 (index 0 unused).
inline constexpr uint8_t FieldRows[16] = {0, 3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19, 20, 21, 22, 23};

// The number of fields T(r) of role r's form; T(r) + 1 is the Done button.
constexpr int FieldCount(int role) {
  return FieldLimits[role][0];
}

// Field k of role r, looked up in the tables: general item k for k <= 6, role item k - 6 after.
struct FieldRef {
  int section;  // 0 general, else the role
  int item;     // 1..9
  constexpr std::string_view prompt() const { return FieldPrompts[section][item]; }
  constexpr int limit() const { return FieldLimits[section][item]; }
};

constexpr FieldRef LookupField(int role, int k) {
  return k <= kGeneralFields ? FieldRef{0, k} : FieldRef{role, k - kGeneralFields};
}

// The column of field k's first dot: the prompt starts in column 2, its "[" follows it.
constexpr int AnswerColumn(int role, int k) {
  return static_cast<int>(LookupField(role, k).prompt().size()) + 3;
}

// Calls f(k, field) for role r's items in the order the page and the file take them: general
// items 1..6, then the role items that exist.
template <typename F>
constexpr void ForEachField(int role, F&& f) {
  for (int k = 1; k <= kGeneralFields; ++k) f(k, FieldRef{0, k});
  for (int i = 1; i <= kRoleItems; ++i) {
    if (FieldLimits[role][i] != 0) f(i + kGeneralFields, FieldRef{role, i});
  }
}

// What the applicant typed, per role and field, for the whole run; index 0 unused.
struct FormStore {
  PString<255> Answers[kRoleCount + 1][kMaxFields + 1];
  uint8_t CurrentRole = 0;   // 1..6 once the menu has run
  uint8_t CurrentField = 0;  // 1..T, T + 1 the Done button
};

namespace table_rules {

constexpr bool CountAndPrefixRules() {
  if (FieldLimits[0][0] != kGeneralFields) return false;
  for (int r = 0; r <= kRoleCount; ++r) {
    const int items = r == 0 ? kGeneralFields : kRoleItems;
    int present = 0;
    bool gap = false;
    for (int i = 1; i <= kRoleItems; ++i) {
      const bool here = FieldLimits[r][i] != 0;
      if (here && gap) return false;  // present items come first, without holes
      if (!here && !FieldPrompts[r][i].empty()) return false;
      if (!here) gap = true;
      if (here && i > items) return false;
      present += here;
    }
    if (r > 0 && FieldLimits[r][0] != kGeneralFields + present) return false;
    if (r == 0 && present != kGeneralFields) return false;
  }
  return true;
}

constexpr bool WidthRule() {  // every "]" in column 79 or to its left
  for (int r = 0; r <= kRoleCount; ++r)
    for (int i = 1; i <= kRoleItems; ++i)
      if (FieldLimits[r][i] != 0 && FieldPrompts[r][i].size() + FieldLimits[r][i] > 76)
        return false;
  return true;
}

constexpr bool UnlabelledRule() {  // bare lines fill the inner width exactly
  for (int r = 1; r <= kRoleCount; ++r)
    for (int i = 1; i <= kRoleItems; ++i)
      if (FieldLimits[r][i] != 0 && FieldPrompts[r][i].empty() && FieldLimits[r][i] != 76)
        return false;
  return true;
}

constexpr bool AlignedGeneralRule() {
  for (int i = 1; i <= kGeneralFields; ++i)
    if (FieldPrompts[0][i].size() != 12) return false;
  return true;
}

constexpr bool RowRule() {
  for (int k = 1; k <= kMaxFields; ++k)
    if (FieldRows[k] != (k <= kGeneralFields ? k + 2 : k + 8)) return false;
  return true;
}

constexpr bool LengthRule() {  // every limit fits the store
  for (int r = 0; r <= kRoleCount; ++r)
    for (int i = 1; i <= kRoleItems; ++i)
      if (FieldLimits[r][i] < 0 || FieldLimits[r][i] > 255) return false;
  return true;
}

static_assert(CountAndPrefixRules(), "field counts must match the items present, without gaps");
static_assert(WidthRule(), "a field's closing bracket must stay inside the frame");
static_assert(UnlabelledRule(), "an unlabelled line must fill the inner width");
static_assert(AlignedGeneralRule(), "general prompts must all be 12 characters");
static_assert(RowRule(), "field rows must follow the two sections");
static_assert(LengthRule(), "limits must fit the answer store");

}  // namespace table_rules

}  // namespace appform
