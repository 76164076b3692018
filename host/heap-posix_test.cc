#include "host/heap.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags line of the mapping that holds an address, from
// /proc/self/smaps; empty when none holds it.
std::string vm_flags_at(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start, end;
    char dash;
    std::istringstream range(line);
    if (line.find(':') > line.find(' ') && (range >> std::hex >> start >> dash >> end) &&
        dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

// Whether this kernel takes the advice at all (it has transparent huge
// pages): ask for it on a mapping of our own.
bool kernel_takes_huge_page_advice() {
  const size_t size = 4u << 20;
  void* probe = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED)
    return false;
  bool taken = madvise(probe, size, MADV_HUGEPAGE) == 0;
  munmap(probe, size);
  return taken;
}

TEST(PrepareHeap, GrowsTheHeapAtOnceAndAdvisesHugePagesForAllOfTheGrowth) {
  if (!kernel_takes_huge_page_advice())
    GTEST_SKIP() << "no transparent huge pages in this kernel";
  long page = sysconf(_SC_PAGESIZE);
  uintptr_t before = (reinterpret_cast<uintptr_t>(sbrk(0)) + page - 1) & ~(page - 1);
  prepare_heap();
  uintptr_t after = reinterpret_cast<uintptr_t>(sbrk(0));
  // Most of the reserve: the part of the old top still free counts in it.
  EXPECT_GE(after - before, 16u << 20);
  for (uintptr_t address : {before, before + (after - before) / 2, after - 1})
    EXPECT_NE(vm_flags_at(address).find(" hg"), std::string::npos) << vm_flags_at(address);

  // What the interpreter allocates next comes from there, and works.
  char* block = static_cast<char*>(malloc(1000));
  ASSERT_NE(block, nullptr);
  block[999] = 'x';
  free(block);
}

}  // namespace
