// VUList: the SIP stack's ordered list of pointers, kept in linked blocks of N slots so that a
// message's few list items need one allocation per block, not per item.
#pragma once

#include <cstdint>

struct VUListBlock {
    VUListBlock* next;
    VUListBlock* prev;
    int live;        // slots holding an item
    int used;        // slots used so far, from the front; shrinks when the last used slot is cleared
    void* slots[1];  // N slots, allocated with the block
};

struct VUList {
    int perBlock;
    VUListBlock* first;
    VUListBlock* last;
    VUListBlock* current;  // iterator: block and slot index (index -1: before the block's first slot)
    int index;
};

constexpr std::uint32_t VULIST_OUT_OF_MEMORY = 0x80000002;
constexpr std::uint32_t VULIST_INVALID_ARGUMENT = 0x80000003;

// Creates an empty list whose blocks hold perBlock pointers; 0 or VULIST_OUT_OF_MEMORY
// (VULIST_INVALID_ARGUMENT for a null place or perBlock < 1).
std::uint32_t VUList_Initial(VUList** place, int perBlock);
// Frees the blocks and the head and clears the place. The items are the caller's.
void VUList_Destroy(VUList** place);
// Stores a non-null item after the last one; 0, VULIST_OUT_OF_MEMORY or VULIST_INVALID_ARGUMENT.
std::uint32_t VUList_Append(VUList* list, void* item);
// Iteration; each returns the item the iterator moved to, or null.
void* VUList_First(VUList* list);
void* VUList_Next(VUList* list);
void* VUList_Last(VUList* list);
void* VUList_Prev(VUList* list);
// Clears the iterator's slot (the item is the caller's); a block left without items is
// unlinked and freed. 0, or -1 when the slot is already empty or there is no iterator.
int VUList_RemoveCurrent(VUList* list);
// Removes the items from the last to the first, handing each to freeItem (when not null).
void VUList_Empty(VUList* list, void (*freeItem)(void*));
// Number of items held.
int VUList_Count(const VUList* list);
