// libarchive, loaded on first use.
//
// Only the browser download unpacks archives, so the unpacker reaches
// libarchive through this table: the library and the compression and XML
// libraries it pulls in load when an archive is unpacked, not when the
// program starts. LoadArchive opens "libarchive.so.13" once per process and
// resolves every entry point the unpacker uses; a failure is kept and
// returned to every later call. Internal to lib/cdp; safe to call from any
// thread.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "lib/base/error.h"

namespace quarn::lib::cdp {

struct ArchiveLibrary {
  archive* (*read_new)();
  int (*read_support_filter_all)(archive*);
  int (*read_support_format_all)(archive*);
  int (*read_open_filename)(archive*, const char* path, size_t block_size);
  int (*read_next_header)(archive*, archive_entry**);
  la_ssize_t (*read_data_block)(archive*, const void** buf, size_t* size, la_int64_t* offset);
  int (*read_free)(archive*);
  archive* (*write_disk_new)();
  int (*write_disk_set_options)(archive*, int flags);
  int (*write_header)(archive*, archive_entry*);
  la_ssize_t (*write_data_block)(archive*, const void* buf, size_t size, la_int64_t offset);
  int (*write_finish_entry)(archive*);
  int (*write_close)(archive*);
  int (*write_free)(archive*);
  const char* (*error_string)(archive*);
  const char* (*entry_pathname)(archive_entry*);
  void (*entry_copy_pathname)(archive_entry*, const char*);
  const char* (*entry_hardlink)(archive_entry*);
  void (*entry_copy_hardlink)(archive_entry*, const char*);
  const char* (*entry_symlink)(archive_entry*);
  __LA_MODE_T (*entry_filetype)(archive_entry*);
  __LA_MODE_T (*entry_perm)(archive_entry*);
  void (*entry_set_perm)(archive_entry*, __LA_MODE_T);
  la_int64_t (*entry_size)(archive_entry*);
};

// The loaded library ("load libarchive: ..." when it cannot be opened or
// lacks an entry point).
Result<const ArchiveLibrary*> LoadArchive();

}  // namespace quarn::lib::cdp
