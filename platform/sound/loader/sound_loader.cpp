// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_loader.h"

#include "early_output.h"
#include "exceptions.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace sound {

namespace {

class Loading {
public:
    explicit Loading(std::vector<std::string> modules)
        : m_modules(std::move(modules)) {
        try {
            m_thread = std::thread([this] { load(); });
        } catch (const std::system_error&) {
            load(); // no thread to be had: here and now, then
        }
    }
    ~Loading() { wait(); }
    Loading(const Loading&) = delete;
    Loading& operator=(const Loading&) = delete;

    // The loaded stack; raises EMCIDeviceError when there is none. Like the player that asks,
    // from one thread only.
    const Stack& stack() {
        wait();
        if (!m_failure.empty()) throw EMCIDeviceError(m_failure);
        return m_stack;
    }

private:
    void wait() {
        if (m_thread.joinable()) m_thread.join();
    }

    void load() {
        // Signals are the window's thread's to take (the session's end, Ctrl+C); so are they
        // for the threads the stack starts from here.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        loadHere();
        pthread_sigmask(SIG_SETMASK, &before, nullptr); // for the caller's thread, when there was none
    }

    void loadHere() {
        // Bound now, here, so that no symbol of the module is looked up on the window's thread;
        // never unloaded, since the outputs it makes live until the program ends.
        void* entry = nullptr;
        std::string why; // of every place tried, what went wrong
        for (const std::string& module : m_modules) {
            if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
                if ((entry = dlsym(handle, stackEntryName))) break;
                why += (why.empty() ? "" : "; ") + module + " has no entry " + stackEntryName;
            } else {
                const char* error = dlerror();
                why += (why.empty() ? "" : "; ") + std::string(error ? error : module);
            }
        }
        if (!entry) {
            m_failure =
                "Cannot load the sound module: " + (why.empty() ? "no place to look for it" : why) + ".";
            return;
        }
        try {
            Stack stack;
            reinterpret_cast<StackEntry*>(entry)(stack);
            stack.output = startEarly(stack.output);
            m_stack = std::move(stack);
        } catch (const std::exception& e) {
            m_failure = std::string("Cannot start the sound module: ") + e.what();
        } catch (...) {
            m_failure = "Cannot start the sound module.";
        }
    }

    const std::vector<std::string> m_modules;
    Stack m_stack;         // written by the thread before it ends, read after it is joined
    std::string m_failure; // likewise
    std::thread m_thread;
};

} // namespace

Stack loadEarly(std::vector<std::string> modules) {
    auto loading = std::make_shared<Loading>(std::move(modules));
    return {
        [loading](const std::string& name) { return loading->stack().open(name); },
        [loading](OutputListener& listener) { return loading->stack().output(listener); },
    };
}

} // namespace sound
