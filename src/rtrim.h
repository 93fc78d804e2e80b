#pragma once

// Removes trailing blanks, LFs and CRs from string, in place. Tabs and
// leading blanks stay.
void rtrim(char *string);
