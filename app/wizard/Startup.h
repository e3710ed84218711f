#pragma once
// The main program's start: the wait for the runtime's input service (natively), the
// log file as standard output, the one application object and its start. Afterwards
// the toolkit's event thread runs the wizard and the entry routine returns.
#include <string_view>

#include "app/wizard/WizardApp.h"

// The process-wide application object (null before the start and after clearTheApp).
Ref<WizardApp> theApp();
// Its main frame (null without one).
Ref<Frame> mainFrame();
void setTheApp(Ref<WizardApp> app);
// Shuts the application object down and drops it (the program's end, tests).
void clearTheApp();

// What the start uses of the machine; machine() is the real one.
class StartupEnv : public virtual Object {
public:
    static constexpr std::string_view kInputServiceLog = "/logs/svc.keymouse.init.log";
    static constexpr std::string_view kLogName = "vantora.log";
    static constexpr u32 kLogMaxBytes = 0x20000;

    static Ref<StartupEnv> machine();
    // The machine's start in a process whose toolkit is already up and whose clock may
    // be a test's: no wait for the input service (journeys, benchmarks).
    static Ref<StartupEnv> toolkitUp();

    virtual bool isHosted() = 0;
    virtual void sleep(u64 ms) = 0;
    // Whether the file of the runtime's file system opens for reading.
    virtual bool fileOpens(std::string_view path) = 0;
    // Starts the size-limited log anew and makes it standard output; false (output
    // left where it was) when it cannot be opened.
    virtual bool openLog(std::string_view name, u32 maxBytes) = 0;
    virtual Ref<WizardApp> createApp() = 0;
};

// Up to two rounds of a 1000 ms sleep and a try to open the input service's start-up
// log, then 1500 ms more in every case.
void waitForInputService(StartupEnv& env);

// The entry routine's work; returns 0.
int vantoraMain(StartupEnv& env);
