// The run's own lines in the main window, below the form: the summary and the lines after it,
// and the messages of a stop. The interior is 76 columns by 13 rows; the form takes rows 1 to 4
// and must stay in view, so nothing here lets the window scroll: lines are wrapped at blanks
// and "/", laid into rows 5 to 13, and a line that still does not fit is shortened in the
// middle of its longest name, on the screen only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::run {

inline constexpr int kRowWidth = 76;
inline constexpr int kFirstRowBelowForm = 5;
inline constexpr int kSummaryRow = 8;
inline constexpr int kLastRow = 13;

// `text` in rows of at most `width` characters, each break right after a blank (which is
// dropped) or a "/"; a piece longer than a row with neither is cut at the row's end, and
// `*cut_a_name` (when given) set.
std::vector<std::string> WrapAtBlanksAndSlashes(std::string_view text, std::size_t width,
                                                bool* cut_a_name = nullptr);

// `text` in at most `width` characters: the middle of its longest names (pieces without a
// blank) replaced by "...", the longest cut down to the same length, no more than needed.
std::string ShortenInTheMiddle(std::string_view text, std::size_t width);

// The rows that show `lines` in at most `max_rows` rows of `width`: each line wrapped, or
// shortened to one row where a name in it is longer than a row; while they need more rows, the
// line that takes the most rows is shortened to one. Lines that find no row are left out.
std::vector<std::string> LayOutRows(const std::vector<std::string>& lines, std::size_t width,
                                    int max_rows);

// Shows `lines` from row `row` of the interior, or from as much higher as they need, down to
// row 5. Every row from `clear_from` (or the first row used, when that is higher) to row 13 is
// blanked first, and each row is written whole, so no earlier text shows beside a line. The
// cursor is left after the end of the last line. Returns that line's row.
int ShowBelowForm(const std::vector<std::string>& lines, int row, int clear_from);

inline constexpr std::string_view kPressEnter = "Press Enter";

// A stop's message on a fresh row below the form and below what the run has written, then
// "Press Enter", with the cursor shown after it.
void ShowStopMessage(std::string_view message);
// Waits for Enter; other keys are passed over without an echo (the window must not scroll).
// Returns at once when the keyboard's input has ended.
void WaitForEnter();

}  // namespace kv::run
