// The installation medium: what is mounted where, what kind of file system
// holds a path, the mount point above a path, and unmounting it.
#pragma once

/// The device of the mount whose mount point is exactly `mpoint` (the
/// kernel's escapes for blanks, tabs, newlines and backslashes in the table
/// decoded), as a heap text the caller frees; the first such mount when
/// there are several, null when there is none or the table cannot be read.
char* get_cd_dev(const char* mpoint);

/// The file-system type of the first such mount whose line goes on after
/// its type field, as a heap text the caller frees; null when there is none
/// or the table cannot be read.
char* get_fs_type(const char* mpoint);

/// 1 when the file system that holds `path` is ISO 9660; 0 for any other,
/// and 0 when it cannot be asked (which is logged).
int is_isofs(const char* path);

/// 0 when the file system that holds `path` is a local disk file system
/// (ext2/3/4, XFS, Btrfs, ReiserFS, GFS2) or cannot be asked (which is
/// logged); 1 for every other file system.
int is_nonlocal(const char* path);

/// The mount point of the file system that holds `path`: the highest
/// directory on the path's canonical form (links, "." and ".." resolved)
/// that lies on the same device, as a heap text the caller frees; so never
/// "/" nor a name of it. For a relative path the answer is relative too:
/// the path's first component as written, then the rest of the mount
/// point below what that component names ("media/ext4/a/b" from "/" gives
/// "media/ext4"). Null when that is the root file system, when the path
/// cannot be resolved, and for a relative path whose own components end
/// before the mount point (the walk goes no higher than what its first
/// component names).
char* get_cd_mpoint(const char* path);

/// Runs "<command> <mount point> > /dev/null 2>&1" through the shell, the
/// mount point being get_cd_mpoint(path) shell-quoted, or /mnt/cdrom when
/// there is none. `command` is taken as shell words (a program with its
/// options), so it must be the caller's own text. It runs through the
/// command runner (run_logged_command): logged as execCmd logs a command,
/// its standard input /dev/null. Returns the status system() would give: 0
/// when the command succeeded, its wait status otherwise, -1 when no shell
/// could be started or its status not collected (or the text would not fit
/// the command buffer).
int do_umount(const char* command, const char* path);
