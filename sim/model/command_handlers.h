#pragma once

// What each coprocessor command does, by group: every *_commands.cpp file holds one group's
// handlers and a table of them by Op; the coprocessor (coprocessor.cpp) indexes all the tables.

#include "model_impl.h"

#include <span>

namespace evesim {

// A command as its handler sees it, once all of its words are in the ring.
struct CommandCall {
    const uint32_t* args;                // the fixed words after the code
    const std::string& text;             // its string, for commands with one
    const std::vector<uint32_t>& values; // the format values after the string
};

struct CommandHandler {
    Op op;
    // Runs the command; it may start a wait (m.co.wait) or a stream (m.startStream), and the
    // command ends when that does.
    void (*run)(Model::Impl& m, const CommandCall& call) = nullptr;
    // Runs when the command has ended, after its wait or stream (m.co.args still hold its words).
    void (*finish)(Model::Impl& m) = nullptr;
    // The registers it reads are brought up to the moment it runs (clock, frames, ...).
    bool readsRegisters = false;
    // For a command that runs until CMD_STOP: what it does meanwhile, each time the coprocessor
    // looks for the STOP (animation frames, sketching).
    void (*untilStop)(Model::Impl& m) = nullptr;
};

// The groups.
std::span<const CommandHandler> displayListCommands(); // display_list_commands.cpp
std::span<const CommandHandler> matrixCommands();      // matrix_commands.cpp
std::span<const CommandHandler> memoryCommands();      // memory_commands.cpp
std::span<const CommandHandler> mediaCommands();       // media_commands.cpp
std::span<const CommandHandler> flashCommands();       // flash_commands.cpp
std::span<const CommandHandler> touchCommands();       // touch_commands.cpp
std::span<const CommandHandler> textCommands();        // text_commands.cpp
std::span<const CommandHandler> widgetCommands();      // widget_commands.cpp

// The handler of an Op; nullptr for the commands that are only parsed.
const CommandHandler* handlerFor(Op op);

} // namespace evesim
