// The host services Tolvar needs: files, directory search, paths, errors, standard output,
// memory and the argument list. Every other module reaches the operating system only through
// this interface, so a POSIX host, a Win32 host and a fault-injecting test host can stand side
// by side. Every call that can fail says so in what it returns: a Status, or a Result holding
// the value or the Status (platform/status.h), whose code is a Win32 error number (ErrorCode).
#ifndef TOLVAR_PLATFORM_HOST_H_
#define TOLVAR_PLATFORM_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tolvar {

// An open file. kNoFile marks "none"; a host never hands it out for an open file.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class OpenMode {
  kReadOnly,            // reading only, no sharing restriction asked
  kReadWriteDenyWrite,  // reading and writing; other openers may read but not write
};

enum class SeekOrigin { kStart, kCurrent };

// One entry delivered by a directory search.
struct DirectoryEntry {
  bool isDirectory = false;
  std::string name;  // bare name, without any directory part
};

// A running directory search. Destroying it closes the search.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;
  // Stores the next match in *entry and returns true, or returns false when there is none left.
  virtual bool Next(DirectoryEntry* entry) = 0;
};

// What makes a file itself: the volume and the file's number on it (device and inode on POSIX,
// volume serial number and file index on Win32), and its size.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t size = -1;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Read-only bytes of a file, mapped into memory; unmapped when destroyed.
class FileView {
 public:
  virtual ~FileView() = default;
  virtual const std::uint8_t* data() const = 0;
  virtual std::size_t size() const = 0;
  // Says that the size bytes at offset are not needed for now: the pages wholly inside them may
  // leave memory, and when read again they hold the file's bytes as before. Only a hint, which a
  // view that cannot act on it ignores.
  virtual void Discard(std::size_t /*offset*/, std::size_t /*size*/) const {}
};

// One piece of a gathered write.
struct ConstBuffer {
  const void* data = nullptr;
  std::size_t size = 0;
};

// A directory held open for one pass (Host::OpenDirectory). A type of its own, so that it cannot
// be given where a FileHandle is taken, nor one of those here; kNoDirectory marks "none".
struct DirectoryHandle {
  std::intptr_t value = -1;
  friend bool operator==(const DirectoryHandle&, const DirectoryHandle&) = default;
};
inline constexpr DirectoryHandle kNoDirectory{};

// What a name in a directory is, as Host::ExamineAt finds it.
enum class NameKind {
  kMissing,      // no entry of that name
  kRegularFile,  // a regular file, or a symbolic link to one
  kOther,        // anything else: a directory, FIFO, device or socket, a link to one, or a link
                 // that leads nowhere
};

struct ExaminedName {
  NameKind kind = NameKind::kMissing;
  bool isLink = false;    // the entry itself is a symbolic link (on Win32, a reparse point)
  FileIdentity identity;  // kRegularFile: the regular file's, as OpenExaminedAt checks it
};

// What a full path consists of: the absolute path, and the index where its file-name part
// begins (just behind the last separator).
struct FullPathName {
  std::string path;
  std::size_t fileNameStart = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens an existing file. A failure says why: 2 missing, 3 directory missing, 5 access denied
  // or read-only for kReadWriteDenyWrite, 32 another opener holds the write right that
  // kReadWriteDenyWrite asks to deny. A kReadWriteDenyWrite open that succeeds holds the file
  // that the name refers to once the right is held: where taking the right is a step of its
  // own, a file that lost its name meanwhile is let go of and the name opened again (32 when
  // that keeps happening).
  virtual Result<FileHandle> Open(const std::string& name, OpenMode mode) = 0;

  // Reads up to count bytes at the current position and returns the number delivered, fewer
  // only at the end of the file: short reads from the system are retried. A failure (6 for a
  // handle that is no open file) delivers no count.
  virtual Result<std::size_t> Read(FileHandle file, void* buffer, std::size_t count) = 0;

  // Writes count bytes at the current position and returns the number taken, or the failure
  // (6 for a handle that is no open file).
  virtual Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) = 0;

  // Moves the position and returns the new one, or the failure (a position before the start
  // fails: 87 on POSIX, 131 on Win32).
  virtual Result<std::uint64_t> Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) = 0;

  // The file's size in bytes, or the failure. Used to refuse counts that the file cannot hold
  // before anything is allocated for them.
  virtual Result<std::uint64_t> FileSize(FileHandle file) = 0;

  // Forces the file's data to stable storage; the failure's status otherwise.
  virtual Status Flush(FileHandle file) = 0;

  // Gives target the owner and group of source where the process may set them: both, or else
  // the group alone (a no-op where files carry no owner). Fails when neither could be set; the
  // target then keeps the owner and group it had. Called before CopyPermissions, since a change
  // of owner may clear permission bits.
  virtual Status CopyOwner(FileHandle source, FileHandle target) = 0;

  // Gives target the access permissions of source (a no-op where files carry none), and on
  // Win32 its hidden, system and archive attributes; the failure's status otherwise.
  virtual Status CopyPermissions(FileHandle source, FileHandle target) = 0;

  // Closes the handle. Closing kNoFile does nothing.
  virtual void Close(FileHandle file) = 0;

  // Starts a search for pattern (a name with the wildcards * and ?, with or without a directory
  // part). Hidden, system and directory entries match too; "." and ".." are delivered as
  // directories. Returns the search positioned before its first match, or, when nothing
  // matches, the failure 2, or 3 when the directory part does not exist.
  virtual Result<std::unique_ptr<DirectorySearch>> StartSearch(const std::string& pattern) = 0;

  // The directory part of a name or pattern, with its closing separator; empty when the name
  // has none. A search's bare names joined to it address the matches.
  virtual std::string DirectoryPart(const std::string& name) = 0;

  // The absolute path of name and where its file-name part begins, ".." taken as OpenDirectory
  // takes it (on POSIX the parent of what a symbolic link before it leads to), so that a file
  // made in the directory opened is named where it lies. Fails for instance when the path does
  // not fit the host's path limit (206).
  virtual Result<FullPathName> FullPath(const std::string& name) = 0;

  // The identity of an open file. Two identities are equal when they are the same file of the
  // same size. Under Wine a handle whose file (or directory) was renamed since it was opened
  // reports volume 0: take a handle's identity before renaming its file.
  virtual Result<FileIdentity> IdentifyFile(FileHandle file) = 0;

  // ---- One directory, one pass ----------------------------------------------------------------
  //
  // A pass opens the directory of its match once and names every file it works on by a bare
  // name in it: the object, its temporary file, its backup. Each call below acts in the
  // directory that OpenDirectory opened, whatever happens later to the path that led there (a
  // directory renamed, or replaced by a symbolic link to another one), or fails: under Wine,
  // which carries out even the Win32 handle-relative calls by path, a call fails with 3 and does
  // nothing once the path no longer leads to the directory held. A bare name is one
  // component: not empty, not "." or "..", no NUL and no separator ('/'; on Win32 also '\\'
  // and ':'); any other name fails with 123 (invalid name) and nothing happens. Error codes are
  // Win32 numbers on both systems (ErrorCode); where the systems differ, both are given. On
  // Win32, where another program holding a file for a moment is common (a scanner opens every
  // file just written), a call that opens, links, renames or deletes one of the pass's files and
  // meets a sharing violation (32), a lock violation (33), or access denied (5) on a file that
  // is neither read-only nor a directory tries again, with a pause growing from 1 ms, for two
  // seconds in all, and then fails with that code; every other failure is at once (a link,
  // which no other program's handle can be in the way of, takes a 5 as the file system's
  // refusal: see LinkAt).

  // Opens the directory that path names, as typed: the directory part of a match (with or
  // without its closing separator), "" for the current directory. ".." and symbolic links are
  // resolved once, here, as the system resolves them (on POSIX physically: "link/../" is the
  // parent of the link's target; on Win32 lexically). Needs no permission to list the
  // directory. On Win32 no other program may rename or delete the directory while it is held.
  // Fails with 3 when there is no such directory (also when path names a file), 5
  // when a directory on the way may not be searched, 123 for a NUL, 206 for a path too long.
  virtual Result<DirectoryHandle> OpenDirectory(const std::string& path) = 0;

  // Lets go of the directory. Closing kNoDirectory does nothing. Files opened in it stay open.
  virtual void CloseDirectory(DirectoryHandle directory) = 0;

  // The directory's identity (volume and number; size 0), taken from the directory held, so
  // equal for two handles of one directory however it was reached. 6 for a handle that is no
  // open directory.
  virtual Result<FileIdentity> IdentifyDirectory(DirectoryHandle directory) = 0;

  // Opens the regular file name names in directory, following a symbolic link named so, as Open
  // does (the same modes, the same deny-write right, the same re-open when the name went to
  // another file before the right was held: 32 when that keeps happening). Never blocks: a name
  // that is no regular file (directory, FIFO, device, socket) is refused with 5 before it is
  // opened, and nothing can make the open wait for another program but by the Win32 retry rule.
  // Fails with 2 when missing, 5 for a read-only file (no write permission for anybody; on Win32
  // the read-only attribute) in kReadWriteDenyWrite, 32 when another deny-write opener holds it.
  // On Win32 a kReadWriteDenyWrite open also has the right to delete the file: while it is held,
  // programs that do not allow the file's deletion cannot open it, and one that holds it so
  // already makes the open fail with 32 (after the retries).
  virtual Result<FileHandle> OpenAt(DirectoryHandle directory, const std::string& name,
                                    OpenMode mode) = 0;

  // What name is in directory, without opening anything that could block or act (a FIFO, a
  // device): missing, a regular file (with its identity, following a symbolic link), or
  // anything else. A missing name is no failure; failures are 5 (the directory may not be
  // searched) and the like.
  virtual Result<ExaminedName> ExamineAt(DirectoryHandle directory, const std::string& name) = 0;

  // Opens the regular file that ExamineAt saw under name (seen is its identity) for reading
  // only; the handle's reads never block. Refused with 1006 (the file is no longer valid) unless
  // name still names a regular file of that identity, size included, before and after the open;
  // 2 when the name is gone.
  virtual Result<FileHandle> OpenExaminedAt(DirectoryHandle directory, const std::string& name,
                                            const FileIdentity& seen) = 0;

  // The identity of the file name names in directory: of what a symbolic link leads to when
  // followLinks, else of the entry itself (the link). 2 when there is none (with followLinks
  // also for a link that leads nowhere).
  virtual Result<FileIdentity> IdentifyAt(DirectoryHandle directory, const std::string& name,
                                          bool followLinks) = 0;

  // Makes the new object's temporary file in directory, empty, open for reading and writing,
  // and sets *name to its bare name: the first three characters of prefix, an upper-case
  // hexadecimal number starting from the clock, ".tmp", a name that is free when it is made.
  // Where the system can, the file goes when its handle is closed or the process ends, however
  // it ends, until ReplaceAt or KeepTemporaryFileAt settles it: on Linux it has no name at all
  // until then (O_TMPFILE), so that no other program sees it; on Win32 it is made under *name
  // and delete-pending at once (other programs see the name, and under Wine may open it; a
  // search lists it). Elsewhere (file systems without unnamed files, and on Win32 where the
  // disposition cannot be set) it is made under *name exclusively, never through a symbolic
  // link, and an interrupt or termination request that ends the process outside
  // HoldInterrupts(), or the fault of a mapped file cut short, deletes it (the request or fault
  // then takes effect as it would have), until it is put in place, kept or deleted; only the
  // file made last is remembered. Either way closing its handle before ReplaceAt may lose it:
  // keep it open. Fails with 5 (may not create files in directory), 80 (every name tried was
  // taken), 112 (disk full), 19 (read-only file system), 6 for a directory that is no open one
  // (kNoDirectory); *name is then the name last tried (for kNoDirectory the one that would have
  // been tried first).
  virtual Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle directory,
                                                   const std::string& prefix,
                                                   std::string* name) = 0;

  // Gives the file existing names in directory the second name newName there (a hard link of
  // the entry itself: a symbolic link named existing is linked, not what it leads to). Never
  // replaces: 80 on POSIX, 183 on Win32 when newName exists; 2 when existing is missing. Fails
  // with 50 (not supported), changing nothing, where the file system has no hard links (FAT,
  // exFAT, many FUSE and network file systems), where it refuses this link, and on POSIX in a
  // directory with the sticky bit whose rules would refuse both the rename over existing that
  // follows and the link's removal (existing's entry belongs neither to this user nor to the
  // directory's owner, and the process is not privileged): the caller then renames existing
  // with RenameAt instead. On Win32 also where the link fails with 5 (Wine's answer on FAT).
  virtual Status LinkAt(DirectoryHandle directory, const std::string& existing,
                        const std::string& newName) = 0;

  // Puts the temporary file temp (from CreateTemporaryFileAt in directory, still open; *tempName
  // the name it gave) in place of name in one step: whatever name named before (a file, or a
  // symbolic link, which is replaced itself, never what it leads to) loses that name at the
  // same instant as the temporary file gets it, so there is no moment without a file of that
  // name. (On Linux a file that keeps another name, the object under its backup name, gets
  // *tempName for a moment inside this call, the two names being exchanged, and that name is
  // then deleted; a run killed in that moment leaves it there.) Works also when name is free. An unnamed temporary file is first given its name
  // (*tempName, or the next number when another file took that one meanwhile; *tempName says
  // which) and renamed within this call, with no point in between where the call could be cut
  // short but by the process being killed. held is the caller's open handle on the file that
  // name names now, or nullptr: where the system cannot replace a file that is open (Win32),
  // the host closes it just before the rename and sets *held to kNoFile; on POSIX it stays open
  // (and the deny-write right with it, on a file that is then under another name or none). On
  // success temp stays open as the file of name, no longer a temporary file (on Win32 with the
  // right to delete it: programs that do not allow that cannot open the new object until temp
  // is closed, so close it soon). On failure name is as it was and temp is still a temporary
  // file, for DeleteTemporaryFileAt or KeepTemporaryFileAt: unnamed (on Win32 delete-pending
  // again), or under *tempName where the rename failed after it was given that name (an
  // unnamed file named once can never be unnamed and named again), and then left alone by
  // interrupts. Codes: 2 when a named temp is no longer under
  // *tempName, 5 when name is a directory or may not be replaced, 6 for a temp that is no open
  // file, 19, 112 (and on Windows 1224 while a view maps the file name names: the caller
  // destroys its views of the object first). The caller flushes temp first where it must reach
  // the disk before the name does.
  virtual Status ReplaceAt(DirectoryHandle directory, FileHandle temp, std::string* tempName,
                           const std::string& name, FileHandle* held) = 0;

  // Gives an unnamed temporary file its name, so that it outlives its handle and the process
  // (a named one keeps the name it has): *tempName on entry is the name CreateTemporaryFileAt
  // gave, and on return the name it now has (the next number when that was taken). For a pass
  // that cannot put its new object in place and must leave it where the messages say. From
  // then on an interrupt leaves it alone. Fails with 5, 112 and the like, changing nothing.
  virtual Status KeepTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                                     std::string* tempName) = 0;

  // Closes temp (kNoFile: closed already) and deletes the temporary file: a named one under
  // tempName in directory (only while temp, if open, is still the file of that name), an
  // unnamed one by the close. An interrupt leaves it alone from then on. Fails with 2 when the
  // named file is no longer there, 5 when it may not be deleted; temp is closed all the same.
  virtual Status DeleteTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                                       const std::string& tempName) = 0;

  // Renames from to to in directory without ever replacing: 80 on POSIX, 183 on Win32 when to
  // exists, 2 when from is missing. A symbolic link named from is renamed itself. Where the file
  // system cannot rename without replacing (some FUSE file systems), the host checks that to is
  // free and then renames: another program that creates to in between loses it.
  virtual Status RenameAt(DirectoryHandle directory, const std::string& from,
                          const std::string& to) = 0;

  // Deletes name in directory, never what a symbolic link of that name leads to. 2 when missing;
  // 5 for a read-only file (no write permission for anybody, as a read-only file is on Win32)
  // and a directory.
  // The name is free at once, also while the file is still open.
  virtual Status DeleteAt(DirectoryHandle directory, const std::string& name) = 0;

  // Whether two names of files in one directory name the same entry, as the file system
  // compares names: byte for byte on POSIX, ignoring ASCII case on Win32.
  virtual bool SameName(const std::string& a, const std::string& b) = 0;

  // Whether an argument that starts with '/' and is longer than two characters is a path (an
  // absolute path on POSIX) rather than an option written with the '/' prefix.
  virtual bool SlashStartsPath() = 0;

  // A read-only view of the first size bytes of an open file, valid until the view is destroyed
  // (also after the handle is closed). Size 0 gives an empty view. On failure (6 for a handle
  // that is no open file, 8 when the view does not fit the address space) callers read the
  // bytes instead. A file must not be deleted while a view of it exists.
  virtual Result<std::unique_ptr<FileView>> MapFile(FileHandle file, std::uint64_t size) = 0;

  // Writes count buffers, in order, at target's current position, as one Write of their
  // concatenation would. Returns the number of bytes written, or the failure.
  virtual Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                            std::size_t count) = 0;

  // Copies size bytes of source, from sourceOffset, to target's current position and moves
  // that position past them; source's own position is left alone. The host may let the file
  // system share the data instead of copying it. Returns the number of bytes copied (fewer only
  // when source ends first), or the failure (6 when either handle is no open file).
  virtual Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t sourceOffset,
                                             std::uint64_t size, FileHandle target) = 0;

  // Standard output. Each call carries whole messages: one, or a batch of whole lines that a
  // listing collected (TextLines). The host may collect calls into larger writes but never
  // splits one call between writes of its own. FlushOutput() writes out everything collected.
  virtual void WriteOutput(std::string_view text) = 0;
  virtual void FlushOutput() = 0;

  // Sizes *buffer to size bytes (also 0). Fails with 8, leaving *buffer empty, when the memory
  // cannot be had.
  virtual Status Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) = 0;

  // While held, requests to end the process from outside (interrupt, termination, hang-up)
  // wait, and they take effect when released. Brackets the renames that replace an object, so
  // that Ctrl-C cannot leave the object's name empty between them. Calls come in pairs.
  virtual void HoldInterrupts(bool hold) = 0;

  // The program's arguments; argument 0 is the program's own path.
  virtual std::vector<std::string> Arguments() = 0;
};

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_H_
