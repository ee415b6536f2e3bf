#include "host/mapped_file.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

namespace quol::host::fs {

namespace {

// One live mapping as the SIGBUS handler sees it. A slot is taken before its range is published
// and its range withdrawn before it is unmapped, so the handler never repairs pages that are no
// longer ours. All members are lock-free atomics: the handler may read them at any moment.
struct Guarded {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0 while no range is published
  std::atomic<std::size_t> length{0};    // the mapped length, whole pages
  std::atomic<bool> faulted{false};      // zero pages stand in for missing ones
};

constexpr std::size_t kSlots = 64;
std::array<Guarded, kSlots> g_guarded;
std::size_t g_page_size = 4096;
struct sigaction g_previous {};
std::once_flag g_installed;
std::atomic<void (*)(const std::filesystem::path&)> g_next_map_hook{nullptr};

std::size_t whole_pages(std::size_t size) {
  return (size + g_page_size - 1) / g_page_size * g_page_size;
}

// Hands a fault that is not one of our mappings' to the action that was there before ours. The
// default (and an ignored SIGBUS, which the kernel does not ignore for a fault) is put back: the
// faulting access runs again on return and ends the process as it would have without us; a
// SIGBUS sent by a process is raised again, to be delivered once this handler returns.
void pass_on(int signal_number, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal_number);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  if (info->si_code <= 0)
    ::raise(SIGBUS);
}

// A fault at a page of a live mapping: from that page to the mapping's end, anonymous zero pages
// replace the file's (mmap is a plain system call, safe here), and the mapping is marked.
extern "C" void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Only a fault the kernel reports carries an address; a SIGBUS that a process sends does not.
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guarded& slot : g_guarded) {
      const std::uintptr_t begin = slot.begin.load();
      const std::size_t length = slot.length.load();
      if (begin == 0 || address < begin || address - begin >= length)
        continue;
      const std::uintptr_t page = address & ~(std::uintptr_t{g_page_size} - 1);
      void* zeros = ::mmap(reinterpret_cast<void*>(page), begin + length - page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == MAP_FAILED)
        break;
      slot.faulted.store(true);
      errno = saved_errno;
      return;
    }
  }
  pass_on(signal_number, info, context);
  errno = saved_errno;
}

void install_handler() {
  g_page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, nullptr, &g_previous);
  ::sigaction(SIGBUS, &action, nullptr);
}

int take_slot() {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (!g_guarded[i].taken.exchange(true))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      slot_(std::exchange(other.slot_, -1)),
      fd_(std::move(other.fd_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    slot_ = std::exchange(other.slot_, -1);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
}

void MappedFile::unmap() {
  if (slot_ >= 0)
    g_guarded[static_cast<std::size_t>(slot_)].begin.store(0);
  if (data_ != nullptr)
    ::munmap(const_cast<std::byte*>(data_), size_);
  if (slot_ >= 0) {
    g_guarded[static_cast<std::size_t>(slot_)].faulted.store(false);
    g_guarded[static_cast<std::size_t>(slot_)].taken.store(false);
  }
  data_ = nullptr;
  size_ = 0;
  slot_ = -1;
  fd_ = Fd();
}

IoResult<void> MappedFile::intact() const {
  if (slot_ < 0)
    return {};
  // A file shortened inside its last page faults nowhere, but its tail reads as zeros all the same.
  auto meta = fstat(fd_.get());
  if (!meta)
    return std::unexpected(meta.error());
  if (meta->size < size_)
    return std::unexpected(custom_error(IoKind::Other, "the file shrank while it was read"));
  if (g_guarded[static_cast<std::size_t>(slot_)].faulted.load())
    return std::unexpected(os_error(EIO));
  return {};
}

IoResult<MappedFile> map_read(const std::filesystem::path& path) {
  auto fd = open_read_nonblocking(path);
  if (!fd)
    return std::unexpected(fd.error());
  auto meta = fstat(fd->get());
  if (!meta)
    return std::unexpected(meta.error());
  if (meta->type == FileType::Directory)
    return std::unexpected(os_error(EISDIR));
  if (meta->type != FileType::Regular)
    return std::unexpected(custom_error(IoKind::Other, "not a regular file"));
  if (meta->size == 0)
    return MappedFile();
  if (meta->size > SIZE_MAX)
    return std::unexpected(os_error(EFBIG));
  std::call_once(g_installed, install_handler);
  MappedFile mapped;
  mapped.slot_ = take_slot();
  if (mapped.slot_ < 0)
    return std::unexpected(custom_error(IoKind::Other, "too many files mapped at once"));
  const auto size = static_cast<std::size_t>(meta->size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
  if (data == MAP_FAILED)
    return std::unexpected(last_os_error());
  mapped.data_ = static_cast<const std::byte*>(data);
  mapped.size_ = size;
  mapped.fd_ = std::move(*fd);
  Guarded& slot = g_guarded[static_cast<std::size_t>(mapped.slot_)];
  slot.length.store(whole_pages(size));
  slot.begin.store(reinterpret_cast<std::uintptr_t>(data));
  // The whole image is read at least once: ask for read-ahead of all of it.
  (void)::madvise(data, size, MADV_WILLNEED);
  if (auto* hook = g_next_map_hook.exchange(nullptr))
    hook(path);
  return mapped;
}

void on_next_map(void (*hook)(const std::filesystem::path& path)) {
  g_next_map_hook.store(hook);
}

}  // namespace quol::host::fs
