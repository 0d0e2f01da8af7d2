#pragma once

#include "packages/package_ops.h"

#include <QMessageBox>
#include <memory>
#include <optional>

namespace kestrune {

// The clean-up's confirmation as a warning message box with the file list as its accessory: a
// read-only, non-wrapping monospace list of 520 x 240 with both scroll bars. "Cancel" is the
// first and default button, so Return cancels.
namespace MacMetadataAlertView {

inline constexpr int listWidth = 520;
inline constexpr int listHeight = 240;

std::unique_ptr<QMessageBox> make(const PackageOps::CleanupAlert& alert, QWidget* parent = nullptr);
// Runs it modally: the index of the chosen button, nothing when closed another way.
std::optional<qsizetype> present(const PackageOps::CleanupAlert& alert, QWidget* parent = nullptr);

} // namespace MacMetadataAlertView
} // namespace kestrune
