// The setup step: the window `main` with its two web views.
#pragma once

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace parlour::startup {

inline constexpr const char* kWindowTitle = "// Vesk's Parlour ::";
inline constexpr shell::Size kWindowInnerSize{1728, 1176};
inline constexpr shell::Size kWindowMinInnerSize{1176, 864};

Result<void> setup_window_and_webviews(shell::App& app);

}  // namespace parlour::startup
