// Large arrays made in one piece and filled at once (the records of a listing of a hundred
// thousand entries run to tens of megabytes) cost a page fault for every 4 KiB of their first
// touch, and on a virtual machine every fault is dear. Asked for here, the system backs them with
// 2 MiB pages where it can: a few hundred faults instead of thousands.
#pragma once

#include <cstddef>

namespace ravelbox {

// Asks for huge pages under [data, data + bytes) when the range is large enough to hold some;
// nothing otherwise. Only a request: memory works the same whether or not it is granted.
void prefer_huge_pages(const void* data, std::size_t bytes);

}  // namespace ravelbox
