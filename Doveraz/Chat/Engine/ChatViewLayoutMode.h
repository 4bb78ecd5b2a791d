#pragma once

namespace doveraz {

// The chat window's arrangement: board, chat and editor side by side, or the
// board above the chat.
enum class ChatViewLayoutMode { threePane, ticketsTop };

} // namespace doveraz
