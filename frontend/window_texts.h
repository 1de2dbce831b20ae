// The texts the two windows add to the designed ones, written once for both: the question asked
// when the window is closed during "Update", and the title of F1's window.
#pragma once

namespace zolt {

// The close question, for a person who fears for the interface: what each answer does to it.
inline constexpr char CloseQuestionTitle[] = "Stop the update?";
inline constexpr char CloseQuestionText[] =
    "The interface is being updated. If the program ended in the middle of a firmware block, that "
    "part of the interface would be left with half-written firmware.";
inline constexpr char CloseQuestionDetails[] =
    "Stop safely: the block being written is finished and its answer read, the interface is "
    "reset, and the window closes by itself (this can take up to 20 seconds). The update is then "
    "incomplete: run Update again before you use the interface.\n\n"
    "Keep updating: back to the update; nothing changes.\n\n"
    "Close now: the program ends at once, even in the middle of a block. Choose this only if "
    "the update no longer moves.";
inline constexpr char CloseQuestionStop[] = "Stop safely";
inline constexpr char CloseQuestionKeep[] = "Keep updating";
inline constexpr char CloseQuestionNow[] = "Close now";

// F1's window.
inline constexpr char HelpWindowTitle[] = "ZOLT Update: help";

}  // namespace zolt
