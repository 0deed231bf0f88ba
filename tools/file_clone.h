// A copy that shares the source's blocks (a reflink): on a file system that can (Btrfs, XFS,
// ZFS, bcachefs on Linux) the served copy costs no write and no space until either file is
// written to, and a later edit of the build folder does not reach the served copy. Elsewhere,
// and in the Windows build, the tool writes a plain copy instead.
#pragma once

#include <filesystem>

// Makes `target` a clone of `source`. False when the file system cannot; `target` may then be
// left as an empty file for the plain copy to fill. Once a file system has said that it cannot
// clone, later calls give up at once, so a tree on one that cannot pays nothing for the try.
bool CloneFile(const std::filesystem::path& source, const std::filesystem::path& target);
