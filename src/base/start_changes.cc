#include "base/start_changes.h"

#include <csignal>
#include <cstddef>

#include "base/session.h"

namespace {

// A start makes a handful of changes; a restart of the screen makes its own
// again. Plain data with a fixed room, so that the crash handler can walk it.
constexpr std::size_t kRoom = 64;

struct Made {
    const StartChange* change;
    // Which making of a change this entry holds: an undo step of a change
    // put back earlier never reaches the one that took over its room.
    unsigned long serial;
    volatile sig_atomic_t in_force;
};

Made made[kRoom];
unsigned long last_serial = 0;
// Entries below this are written whole: raised only after an entry is.
volatile sig_atomic_t made_count = 0;

Made* entry_of(const StartChange& change) noexcept {
    for (sig_atomic_t i = made_count; i-- > 0;)
        if (made[i].change == &change && made[i].in_force) return &made[i];
    return nullptr;
}

void put_back(Made& entry, bool in_crash) {
    if (!entry.in_force) return;
    // Off before it runs: a way back that ends the run, or a crash inside
    // it, never runs it twice.
    entry.in_force = 0;
    if (entry.change->put_back) entry.change->put_back(in_crash);
}

}  // namespace

void change_made(const StartChange& change) {
    if (entry_of(change)) return;
    // Entries put back leave their room to the next ones.
    sig_atomic_t count = made_count;
    while (count > 0 && !made[count - 1].in_force) --count;
    made_count = count;
    if (count >= static_cast<sig_atomic_t>(kRoom)) return;
    Made& entry = made[count];
    entry.change = &change;
    entry.serial = ++last_serial;
    entry.in_force = 1;
    made_count = count + 1;
    if (!change.put_back) return;
    session().push_undo([count, serial = entry.serial] {
        if (made[count].serial == serial) put_back(made[count], false);
    });
}

void put_back_now(const StartChange& change) {
    if (Made* entry = entry_of(change)) put_back(*entry, false);
}

bool in_force(const StartChange& change) noexcept { return entry_of(change) != nullptr; }

void put_back_after_crash() noexcept {
    for (sig_atomic_t i = made_count; i-- > 0;) {
        Made& entry = made[i];
        if (!entry.in_force) continue;
        entry.in_force = 0;
        if (entry.change->put_back) entry.change->put_back(true);
    }
}

std::vector<std::string> changes_in_force() {
    std::vector<std::string> names;
    for (sig_atomic_t i = 0; i < made_count; ++i)
        if (made[i].in_force) names.emplace_back(made[i].change->name);
    return names;
}
