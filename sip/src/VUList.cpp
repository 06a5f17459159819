/*
 * Keeps pointers in order across a doubly linked chain of fixed-size blocks, with a single
 * iterator stored in the list itself, so two walks over one list disturb each other. Appending
 * fills the last block and adds another when it is full; removing leaves a hole that both walking
 * directions skip, and frees a block once it holds nothing. First or Last must place the iterator
 * before Next, Prev or RemoveCurrent has any effect. No lock is taken, so callers that share a
 * list between threads must serialise their calls.
 */
#include "VUList.h"

#include <cstddef>
#include <cstdlib>

namespace {

VUListBlock* newBlock(int perBlock) {
    // The struct already contains one slot, so the size is counted from the offset of slots: with
    // 8-byte pointers and 4 slots, 24 + 4 * 8 = 56 bytes. The zeroes from calloc give the null
    // links, zero counts and empty slots that Append relies on.
    const std::size_t size = offsetof(VUListBlock, slots) + sizeof(void*) * static_cast<std::size_t>(perBlock);
    return static_cast<VUListBlock*>(std::calloc(1, size));
}

}  // namespace

std::uint32_t VUList_Initial(VUList** place, int perBlock) {
    if (place == nullptr || perBlock < 1) {
        return VULIST_INVALID_ARGUMENT;
    }
    auto* list = static_cast<VUList*>(std::calloc(1, sizeof(VUList)));
    if (list == nullptr) {
        *place = nullptr;
        return VULIST_OUT_OF_MEMORY;
    }
    list->perBlock = perBlock;
    list->index = -1;
    *place = list;
    return 0;
}

void VUList_Destroy(VUList** place) {
    if (place == nullptr || *place == nullptr) {
        return;
    }
    VUListBlock* block = (*place)->first;
    while (block != nullptr) {
        VUListBlock* next = block->next;
        std::free(block);
        block = next;
    }
    std::free(*place);
    *place = nullptr;
}

std::uint32_t VUList_Append(VUList* list, void* item) {
    if (list == nullptr || item == nullptr) {
        return VULIST_INVALID_ARGUMENT;
    }
    // Fullness is judged by used, not live: with 4 slots, used 4 and live 3, a new block is made,
    // because filling the hole would break the order. A failed allocation returns before any link
    // has changed.
    if (list->last == nullptr || list->last->used == list->perBlock) {
        VUListBlock* block = newBlock(list->perBlock);
        if (block == nullptr) {
            return VULIST_OUT_OF_MEMORY;
        }
        block->prev = list->last;
        if (list->last != nullptr) {
            list->last->next = block;
        } else {
            list->first = block;
        }
        list->last = block;
    }
    list->last->slots[list->last->used++] = item;
    ++list->last->live;
    return 0;
}

void* VUList_First(VUList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    list->current = list->first;
    list->index = -1;
    return VUList_Next(list);
}

void* VUList_Next(VUList* list) {
    if (list == nullptr || list->current == nullptr) {
        return nullptr;
    }
    VUListBlock* block = list->current;
    int index = list->index + 1;
    while (block != nullptr) {
        for (; index < block->used; ++index) {
            if (block->slots[index] != nullptr) {
                list->current = block;
                list->index = index;
                return block->slots[index];
            }
        }
        if (block->next == nullptr) {
            // Stay on the last slot, so that a later append is still reached.
            list->current = block;
            list->index = block->used - 1;
            return nullptr;
        }
        block = block->next;
        index = 0;
    }
    return nullptr;
}

void* VUList_Last(VUList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    list->current = list->last;
    // One past the last used slot, because Prev steps back before it looks: with used 3 it starts
    // at slot 2.
    list->index = list->last != nullptr ? list->last->used : -1;
    return VUList_Prev(list);
}

void* VUList_Prev(VUList* list) {
    if (list == nullptr || list->current == nullptr) {
        return nullptr;
    }
    VUListBlock* block = list->current;
    int index = list->index - 1;
    while (block != nullptr) {
        for (; index >= 0; --index) {
            if (index < block->used && block->slots[index] != nullptr) {
                list->current = block;
                list->index = index;
                return block->slots[index];
            }
        }
        if (block->prev == nullptr) {
            list->current = block;
            list->index = -1;
            return nullptr;
        }
        block = block->prev;
        index = block->used - 1;
    }
    return nullptr;
}

int VUList_RemoveCurrent(VUList* list) {
    if (list == nullptr || list->current == nullptr) {
        return -1;
    }
    VUListBlock* block = list->current;
    const int index = list->index;
    if (index < 0 || index >= block->used || block->slots[index] == nullptr) {
        return -1;
    }
    block->slots[index] = nullptr;
    --block->live;
    // Trailing holes go too: with A, a hole and C, removing C takes used from 3 to 1.
    while (block->used > 0 && block->slots[block->used - 1] == nullptr) {
        --block->used;
    }
    if (block->live > 0) {
        return 0;
    }
    // The block holds nothing more: unlink it; the iterator moves to the end of the previous
    // block, or before the start of the next one, so that Next and Prev go on from there.
    VUListBlock* prev = block->prev;
    VUListBlock* next = block->next;
    if (prev != nullptr) {
        prev->next = next;
    } else {
        list->first = next;
    }
    if (next != nullptr) {
        next->prev = prev;
    } else {
        list->last = prev;
    }
    std::free(block);
    if (prev != nullptr) {
        list->current = prev;
        list->index = prev->used - 1;
    } else {
        list->current = next;
        list->index = -1;
    }
    return 0;
}

void VUList_Empty(VUList* list, void (*freeItem)(void*)) {
    if (list == nullptr) {
        return;
    }
    // Calling Last anew each time means the loop does not depend on where the removal left the
    // iterator. Append refuses null, so a null here means the list is empty. The item is already
    // out of the list when freeItem gets it.
    for (void* item = VUList_Last(list); item != nullptr; item = VUList_Last(list)) {
        VUList_RemoveCurrent(list);
        if (freeItem != nullptr) {
            freeItem(item);
        }
    }
}

int VUList_Count(const VUList* list) {
    int count = 0;
    for (const VUListBlock* block = list != nullptr ? list->first : nullptr; block != nullptr; block = block->next) {
        // Summing live leaves out the holes that used still counts.
        count += block->live;
    }
    return count;
}
