// Names as the report shows them: controls, backslashes and bytes that are
// not UTF-8 escaped as "ls -b" does, everything else as it is.
#include <gtest/gtest.h>

#include "showname.h"

namespace {

TEST(ShowName, Table) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"monday.bag", "monday.bag"},
      {"with space.bag", "with space.bag"},
      {"\x1b]0;owned\a.bag", "\\033]0;owned\\007.bag"}, // sets a title
      {"a\nb.bag", "a\\012b.bag"},
      {"tab\there", "tab\\011here"},
      {"del\x7f", "del\\177"},
      {"back\\slash", "back\\\\slash"},
      {"\xc3\xa9t\xc3\xa9.bag", "\xc3\xa9t\xc3\xa9.bag"}, // été in UTF-8
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"\xf0\x9f\x93\xb0.bag", "\xf0\x9f\x93\xb0.bag"}, // four bytes
      {"\xe9t\xe9.bag", "\\351t\\351.bag"},             // Latin-1
      {"\xc2\x85next", "\\302\\205next"},               // C1 control NEL
      {"\xc2\x9b[2J", "\\302\\233[2J"},                 // C1 CSI
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                 // first after C1
      {"\xc0\xaf", "\\300\\257"},                       // overlong '/'
      {"\xed\xa0\x80", "\\355\\240\\200"},              // a surrogate
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},     // past U+10FFFF
      {"\xe2\x82", "\\342\\202"},                       // cut short
      {"\xe2\x82z", "\\342\\202z"},                     // then ASCII
      {"\xff\xfe", "\\377\\376"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(showname(c.name.c_str()), c.shown) << c.name;
}

} // namespace
