/*
 * Opens libarchive at run time and fills a table of function pointers from it. LoadArchive runs
 * Open on its first call and keeps the outcome, so callers share one table and call libarchive
 * through it.
 */
#include "lib/cdp/archive_library.h"

#include <string>

#include "lib/base/dynlib.h"
#include "lib/base/format.h"

namespace quarn::lib::cdp {

namespace {

using base::ResolveSymbol;

Result<const ArchiveLibrary*> Open() {
  auto opened = base::OpenLibrary("libarchive.so.13");
  if (!opened) return Fail(base::Errorf("load libarchive: %v", opened.error()));
  // The handle is not closed here: the table's pointers are good only while the library stays
  // mapped.
  void* h = *opened;
  // Static, so the returned pointer outlives this call.
  static ArchiveLibrary lib;
  std::string why;
  // Stops at the first symbol that fails to resolve, and the table, then only partly filled, is
  // not handed out. A new field in ArchiveLibrary needs its own line here; without one it stays
  // null while loading still succeeds.
  bool ok = ResolveSymbol(h, "archive_read_new", lib.read_new, why) &&
            ResolveSymbol(h, "archive_read_support_filter_all", lib.read_support_filter_all, why) &&
            ResolveSymbol(h, "archive_read_support_format_all", lib.read_support_format_all, why) &&
            ResolveSymbol(h, "archive_read_open_filename", lib.read_open_filename, why) &&
            ResolveSymbol(h, "archive_read_next_header", lib.read_next_header, why) &&
            ResolveSymbol(h, "archive_read_data_block", lib.read_data_block, why) &&
            ResolveSymbol(h, "archive_read_free", lib.read_free, why) &&
            ResolveSymbol(h, "archive_write_disk_new", lib.write_disk_new, why) &&
            ResolveSymbol(h, "archive_write_disk_set_options", lib.write_disk_set_options, why) &&
            ResolveSymbol(h, "archive_write_header", lib.write_header, why) &&
            ResolveSymbol(h, "archive_write_data_block", lib.write_data_block, why) &&
            ResolveSymbol(h, "archive_write_finish_entry", lib.write_finish_entry, why) &&
            ResolveSymbol(h, "archive_write_close", lib.write_close, why) &&
            ResolveSymbol(h, "archive_write_free", lib.write_free, why) &&
            ResolveSymbol(h, "archive_error_string", lib.error_string, why) &&
            ResolveSymbol(h, "archive_entry_pathname", lib.entry_pathname, why) &&
            ResolveSymbol(h, "archive_entry_copy_pathname", lib.entry_copy_pathname, why) &&
            ResolveSymbol(h, "archive_entry_hardlink", lib.entry_hardlink, why) &&
            ResolveSymbol(h, "archive_entry_copy_hardlink", lib.entry_copy_hardlink, why) &&
            ResolveSymbol(h, "archive_entry_symlink", lib.entry_symlink, why) &&
            ResolveSymbol(h, "archive_entry_filetype", lib.entry_filetype, why) &&
            ResolveSymbol(h, "archive_entry_perm", lib.entry_perm, why) &&
            ResolveSymbol(h, "archive_entry_set_perm", lib.entry_set_perm, why) &&
            ResolveSymbol(h, "archive_entry_size", lib.entry_size, why);
  if (!ok) return Fail(base::Errorf("load libarchive: %s", why));
  return &lib;
}

}  // namespace

Result<const ArchiveLibrary*> LoadArchive() {
  // The language runs this initializer once even when threads race to it; the others wait. Each
  // caller gets a copy of the result, and the copies point to the same table.
  static const Result<const ArchiveLibrary*> loaded = Open();
  return loaded;
}

}  // namespace quarn::lib::cdp
