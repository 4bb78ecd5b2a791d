#pragma once

namespace doveraz {

// The board's arrangement of its three columns.
enum class TicketPaneLayout { vertical, horizontal };

} // namespace doveraz
