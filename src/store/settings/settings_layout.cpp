#include "store/settings/settings_layout.hpp"

#include <array>

namespace tolvek::store {
namespace {

struct LegacyFrame {
  double height, width;
};

// Frames that older versions offered as presets; each is replaced by the current default frame.
constexpr std::array<LegacyFrame, 5> legacy_frames{{{520, 780}, {720, 1280}, {548, 824}, {648, 1152}, {810, 1440}}};
constexpr double migrated_height = 660;
constexpr double migrated_width = 720;

}  // namespace

bool migrate_stored_workspace_layout(records::PrompterSettings& p) {
  if (p.workspace_layout_version >= kCurrentWorkspaceLayoutVersion) return false;
  if (p.workspace_layout_version < 2) {
    if (p.workspace_sidebar_width == 240) p.workspace_sidebar_width = 256;
    if (p.workspace_context_width == 288) p.workspace_context_width = 304;
    for (const auto& frame : legacy_frames) {
      if (p.workspace_height == frame.height && p.workspace_width == frame.width) {
        p.workspace_height = migrated_height;
        p.workspace_width = migrated_width;
        break;
      }
    }
    // From this version on the stored width includes the open side panels.
    if (p.workspace_sidebar_open) p.workspace_width += p.workspace_sidebar_width;
    if (p.workspace_context_sidebar_open) p.workspace_width += p.workspace_context_width;
  }
  p.workspace_layout_version = kCurrentWorkspaceLayoutVersion;
  return true;
}

}  // namespace tolvek::store
