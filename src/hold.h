// The lines of the article under way, held until it is judged: its
// separator line, where it has one, and the other lines of its head, in
// bounded memory whatever the head's length.
#pragma once

// A new article: nothing held.
void holdstart();

// Holds the current line (inline_); sep says it is a separator line. False
// when nothing could hold it (the batch's read error is set).
bool holdline(bool sep);

// Whether a separator line is held.
bool sepisheld();

// After a whole separator line: the header lines ahead of the field are held
// where they lie in the block, when the block holds them and the field's
// line whole, and passed by.
void holdinblock();

// Writes the held lines, the text from position from up to at, where the
// article goes, and the current line at at, curlen characters, when it is
// given: from the batch's block where it still holds them all, else as
// held. Returns whether the current line was written. Not at the end of
// the batch (atend): the read that found it may have filled the block with
// bytes that are no text.
bool putheld(long long from, long long at, int curlen, bool atend);

// Hands the held lines to the record of killed articles.
void recordheld();

// The batch is done: what held its lines goes. False when a write of them
// failed.
bool holdstop();
