// build_app_context with its inputs made explicit, so a test can hand it a
// broken compiled value or a missing icon and watch it fail or go on.
#pragma once

#include <span>

#include "context/app_context.hpp"
#include "context/compiled.hpp"
#include "context/icon.hpp"

namespace parlour::context {

Result<AppContext> build_app_context_with(AssetTable assets, const CompiledValues& values,
                                          std::span<const IconImage> icon_group);

}  // namespace parlour::context
