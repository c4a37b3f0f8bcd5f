// The form's constant tables, text by text and number by number, and the lookup over them.
#include "state/form_tables.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace appform {
namespace {

// The blanks at both ends are part of each title. The length is written out separately, so a blank
// lost from both the table and the expected text still fails. Titles are indexed by role from 1,
// and entry 0 is not looked at.
TEST(FormTables, RoleTitlesWithTheirBlanks) {
  struct Row {
    int role;
    std::string_view title;
    size_t length;
  };
  static constexpr Row kRows[] = {
      {1, " BBS/FTP SiteOp ", 16}, {2, " BBS/FTP Courier ", 17}, {3, " Coder ", 7},
      {4, " Artist ", 8},          {5, " Supplier ", 10},        {6, " Quit ", 6},
  };
  for (const Row& r : kRows) {
    EXPECT_EQ(RoleTitles[r.role], r.title) << "role " << r.role;
    EXPECT_EQ(RoleTitles[r.role].size(), r.length) << "role " << r.role;
  }
}

TEST(FormTables, FieldLimitsMatrix) {
  // Rows are the general section, 0, then roles 1 to 5. Columns 1 to 9 are item limits, with 0 for
  // an absent item. Column 0 is no limit: it holds the section's last field number, such as 14 for
  // role 2, whose eight items follow the six general ones.
  static constexpr int16_t kLimits[6][10] = {
      {6, 50, 50, 50, 50, 50, 2, 0, 0, 0},     {12, 3, 31, 31, 31, 3, 50, 0, 0, 0},
      {14, 3, 34, 39, 18, 1, 1, 1, 50, 0},     {15, 37, 3, 3, 1, 57, 49, 76, 76, 76},
      {15, 43, 38, 35, 1, 57, 49, 76, 76, 76}, {15, 3, 65, 37, 26, 1, 49, 76, 76, 76},
  };
  for (int r = 0; r <= 5; ++r)
    for (int i = 0; i <= 9; ++i) EXPECT_EQ(FieldLimits[r][i], kLimits[r][i]) << r << "," << i;
}

// Every present item: its section, item, field number, screen row, prompt, prompt length and
// limit, as the form's layout and the application file depend on them.
struct Item {
  int section;
  int item;
  // Numbers run on from the general items: a role's item i is field i + 6, so item 4 of section 3
  // is field 10. Fields 7 to 15 are reused by every role, so a number above 6 means nothing
  // without its role.
  int k;
  int row;
  std::string_view prompt;
  // Counts the trailing blank too, because the answer's column is worked out from it.
  size_t length;
  int limit;
};

constexpr Item kItems[] = {
    {0, 1, 1, 3, "Your Nick : ", 12, 50},
    {0, 2, 2, 4, "IRC Nick  : ", 12, 50},
    {0, 3, 3, 5, "Real Name : ", 12, 50},
    {0, 4, 4, 6, "Country   : ", 12, 50},
    {0, 5, 5, 7, "Real Email: ", 12, 50},
    {0, 6, 6, 8, "Age       : ", 12, 2},

    {1, 1, 7, 15, "FTP or BBS Site? ", 17, 3},
    {1, 2, 8, 16, "Site name: ", 11, 31},
    {1, 3, 9, 17, "Storage of Your Site (gig): ", 28, 31},
    {1, 4, 10, 18, "Speed of Your site: ", 20, 31},
    {1, 5, 11, 19, "Do you allow individual private login? ", 39, 3},
    {1, 6, 12, 20, "Name your affiliation(s): ", 26, 50},

    {2, 1, 7, 15, "FTP or BBS Courier? ", 20, 3},
    {2, 2, 8, 16, "How many megz can you transfer each week? ", 42, 34},
    {2, 3, 9, 17, "How long have you been on the scene? ", 37, 39},
    {2, 4, 10, 18, "How fast do you have access to new releasez?(0 min-1 day) ", 58, 18},
    {2, 5, 11, 19, "Do you have a shell? ", 21, 1},
    {2, 6, 12, 20, "Do you know how to use a shell? ", 32, 1},
    {2, 7, 13, 21, "How many groups are you in as a Courier? ", 41, 1},
    {2, 8, 14, 22, "Name your affiliation(s): ", 26, 50},

    {3, 1, 7, 15, "Do you know C/VC/VB/Pascal/Asm/Delphi? ", 39, 37},
    {3, 2, 8, 16, "Can you code graphic demo? ", 27, 3},
    {3, 3, 9, 17, "Can you code windows application: ", 34, 3},
    {3, 4, 10, 18, "How many groups are you in as a coder? ", 39, 1},
    {3, 5, 11, 19, "Name those groups: ", 19, 57},
    {3, 6, 12, 20, "What can you offer to ZAV? ", 27, 49},
    {3, 7, 13, 21, "", 0, 76},
    {3, 8, 14, 22, "", 0, 76},
    {3, 9, 15, 23, "", 0, 76},

    {4, 1, 7, 15, "What kind of graphic can you do? ", 33, 43},
    {4, 2, 8, 16, "How often can you do graphic for ZAV? ", 38, 38},
    {4, 3, 9, 17, "What kind of graphic program do you use? ", 41, 35},
    {4, 4, 10, 18, "How many groups are you in as an artist? ", 41, 1},
    {4, 5, 11, 19, "Name those groups: ", 19, 57},
    {4, 6, 12, 20, "What can you offer to ZAV? ", 27, 49},
    {4, 7, 13, 21, "", 0, 76},
    {4, 8, 14, 22, "", 0, 76},
    {4, 9, 15, 23, "", 0, 76},

    {5, 1, 7, 15, "Are you currently working in a computer company/shop? ", 54, 3},
    {5, 2, 8, 16, "Name them: ", 11, 65},
    {5, 3, 9, 17, "How often can you supply new releases? ", 39, 37},
    {5, 4, 10, 18, "What kind of new release can you get?(gamez/appz) ", 50, 26},
    {5, 5, 11, 19, "Are you currently in other group(s) as a supplier? ", 51, 1},
    {5, 6, 12, 20, "What can you offer to ZAV? ", 27, 49},
    {5, 7, 13, 21, "", 0, 76},
    {5, 8, 14, 22, "", 0, 76},
    {5, 9, 15, 23, "", 0, 76},
};

TEST(FormTables, EveryPromptWithItsFieldRowAndLimit) {
  // The loop checks just the rows it is given, so a row dropped from the list would go unnoticed
  // without this count.
  EXPECT_EQ(std::size(kItems), 47u);
  for (const Item& it : kItems) {
    SCOPED_TRACE(testing::Message() << "section " << it.section << " item " << it.item);
    EXPECT_EQ(FieldPrompts[it.section][it.item], it.prompt);
    EXPECT_EQ(FieldPrompts[it.section][it.item].size(), it.length);
    EXPECT_EQ(FieldLimits[it.section][it.item], it.limit);
    EXPECT_EQ(FieldRows[it.k], it.row);
    // The lookup finds the same item from any role whose form holds it.
    for (int role = 1; role <= kRoleCount; ++role) {
      // General items must be found from every role, a role's own items from that role alone:
      // field 7 is a different question for role 1 and role 2.
      if (it.section != 0 && it.section != role) continue;
      const FieldRef f = LookupField(role, it.k);
      EXPECT_EQ(f.prompt(), it.prompt) << "role " << role;
      EXPECT_EQ(f.limit(), it.limit) << "role " << role;
      // "Your Nick : " has 12 characters, so its answer starts in column 15; an empty prompt puts
      // the answer in column 3.
      EXPECT_EQ(AnswerColumn(role, it.k), static_cast<int>(it.length) + 3) << "role " << role;
    }
  }
}

TEST(FormTables, AbsentItemsHaveNoPromptAndNoLimit) {
  struct Absent {
    int section, item;
  };
  // With the 47 present items these seven make up all 54 places, six sections of nine.
  static constexpr Absent kAbsent[] = {{0, 7}, {0, 8}, {0, 9}, {1, 7}, {1, 8}, {1, 9}, {2, 9}};
  for (const Absent& a : kAbsent) {
    EXPECT_EQ(FieldLimits[a.section][a.item], 0) << a.section << "," << a.item;
    EXPECT_TRUE(FieldPrompts[a.section][a.item].empty()) << a.section << "," << a.item;
  }
}

TEST(FormTables, FieldRowsByFieldNumber) {
  // Entry 0 only keeps the index equal to the field number and is not compared. The rows jump from
  // 8 to 15 between the general and the role fields.
  static constexpr uint8_t kRows[16] = {0, 3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  for (int k = 1; k <= 15; ++k) EXPECT_EQ(FieldRows[k], kRows[k]) << "k " << k;
}

TEST(FormTables, WalkTakesGeneralItemsThenThePresentRoleItems) {
  // Six general items plus the role's own: 6 + 6, 6 + 8, then 6 + 9 three times. Entry 0 is
  // unused.
  static constexpr int kCounts[6] = {0, 12, 14, 15, 15, 15};
  for (int role = 1; role <= kRoleCount; ++role) {
    std::vector<int> ks;
    ForEachField(role, [&](int k, FieldRef f) {
      // Keeping the numbers in call order lets the comparison below catch a skipped, repeated or
      // misplaced field.
      ks.push_back(k);
      EXPECT_EQ(f.prompt(), LookupField(role, k).prompt());
      // Presence shows in the limit, not the prompt: items 7 to 9 of roles 3 to 5 have empty
      // prompts but take 76 characters.
      EXPECT_GT(f.limit(), 0);
    });
    std::vector<int> want;
    for (int k = 1; k <= kCounts[role]; ++k) want.push_back(k);
    EXPECT_EQ(ks, want) << "role " << role;
    EXPECT_EQ(FieldCount(role), kCounts[role]);
  }
}

TEST(FormTables, TwentySixItemsFillTheInnerWidthExactly) {
  int present = 0, full = 0;
  for (int r = 0; r <= kRoleCount; ++r) {
    for (int i = 1; i <= kRoleItems; ++i) {
      if (FieldLimits[r][i] == 0) continue;
      ++present;
      // The sum is compared first, and the result adds 1 or 0. A prompt of 42 with a limit of 34
      // counts; 12 with 50 makes 62 and does not.
      full += FieldPrompts[r][i].size() + FieldLimits[r][i] == 76;
    }
  }
  EXPECT_EQ(present, 47);
  // Lengthening a full item's prompt without shortening its limit changes this count: 58 + 18
  // fills the width, 59 + 18 overruns it.
  EXPECT_EQ(full, 26);
}

}  // namespace
}  // namespace appform
