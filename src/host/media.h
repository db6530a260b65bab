// The installation medium: the mount point above a path.
#pragma once

/// The mount point of the file system that holds `path`: the highest
/// directory on the path that lies on the same device, as a heap text the
/// caller frees. Null when that is the root file system, when a directory
/// on the way cannot be examined, and for a relative path whose own
/// components end before the mount point.
char* get_cd_mpoint(const char* path);
