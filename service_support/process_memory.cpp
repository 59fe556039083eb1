/*
 * Finds, adds and clears the keys of a fixed-size ProcessMemory. A lookup compares the number and
 * text of each used slot. A new key takes the slot at next, which goes round the slots in turn.
 * Every slot that is cleared first goes through the owner's release routine.
 */
#include "service_support/process_memory.h"

#include <cstring>

size_t recallMemory(const ProcessMemory &memory, const char *text, unsigned number)
{
    for (size_t i = 0; i < memory.used; i++) {
        const MemorySlot &slot = memory.slots[i];
        if (slot.held && slot.number == number && strcmp(slot.text, text) == 0)
            return i;
    }
    return MEMORY_NONE;
}

size_t keepMemory(ProcessMemory *memory, const char *text, unsigned number)
{
    size_t found = recallMemory(*memory, text, number);
    if (found != MEMORY_NONE)
        return found;
    // With capacity 2, next runs 0, 1, 0, so the third new key gets slot 0 again, its old content
    // forgotten at forgetMemory below.
    size_t taken = memory->next;
    memory->next = (memory->next + 1) % memory->capacity;
    if (memory->used < memory->capacity)
        memory->used++;
    forgetMemory(memory, taken);
    MemorySlot &slot = memory->slots[taken];
    size_t length = strlen(text);
    // A text that is too long is cut so that it fits with its terminator.
    if (length >= sizeof slot.text)
        length = sizeof slot.text - 1;
    memcpy(slot.text, text, length);
    slot.text[length] = 0;
    slot.number = number;
    slot.held = true;
    return taken;
}

void forgetMemory(ProcessMemory *memory, size_t slot)
{
    if (memory->slots[slot].held)
        memory->release(slot);
    memory->slots[slot].held = false;
}

void forgetAllMemories(ProcessMemory *memory)
{
    for (size_t i = 0; i < memory->used; i++)
        forgetMemory(memory, i);
}
