// What a service remembers in this process from one call to the next.
//
// Every memory of a service has one shape: a ProcessMemory of a fixed
// number of slots, each remembering one key (a text and a number: a
// portal's address and socket, a target's name and 0, a node record's
// target, address and iface with its socket), and beside it the
// owner's own array of what it knows about each key, indexed by slot.  One
// rule of forgetting holds for all of them: a new key takes the slots in
// turn, so that once every slot has been used it takes the oldest; what a
// slot held is then forgotten first, as it is when the owner forgets one
// key or all of them.  The owner's release routine does the forgetting of
// its own array (it frees and clears the slot's facts), so a slot handed
// to a new key always comes with cleared facts.  No memory allocates.
#ifndef SERVICE_SUPPORT_PROCESS_MEMORY_H
#define SERVICE_SUPPORT_PROCESS_MEMORY_H

#include <cstddef>

#include "service_support/portal_text.h"

// Room for a key's text: a portal address, and a node record's target,
// address and iface together.
#define MEMORY_KEY_BYTES PORTAL_ADDRESS_BYTES
// recallMemory's answer when no slot remembers the key.
#define MEMORY_NONE (static_cast<size_t>(-1))

struct MemorySlot {
    bool held;
    unsigned number;
    char text[MEMORY_KEY_BYTES];
};

struct ProcessMemory {
    MemorySlot *slots;  // capacity slots, the owner's (static, so zeroed)
    size_t capacity;
    // Forgets the owner's facts of slot: frees what they hold and clears
    // them.  Called before a slot is forgotten or taken by a new key.
    void (*release)(size_t slot);
    size_t used;  // slots from here on were never used: a search stops here
    size_t next;  // the slot the next new key takes
};

// The slot that remembers key (text, number); MEMORY_NONE when none does.
size_t recallMemory(const ProcessMemory &memory, const char *text, unsigned number);

// The slot that remembers key (text, number), taken for it when none does
// (its facts then cleared).  REQUIRES: text is shorter than
// MEMORY_KEY_BYTES.
size_t keepMemory(ProcessMemory *memory, const char *text, unsigned number);

// Forgets what slot remembers.
void forgetMemory(ProcessMemory *memory, size_t slot);

// Forgets every key.
void forgetAllMemories(ProcessMemory *memory);

#endif  // SERVICE_SUPPORT_PROCESS_MEMORY_H
