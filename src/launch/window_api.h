#pragma once
// The C interface between the launcher and the window module (a shared library linking the
// native window component). The launcher loads the module at run time, so that a machine without
// the component gets a clear message instead of a loader error, and headless runs never load it.
#ifdef __cplusplus
extern "C" {
#endif

#define TILLHAVEN_WINDOW_API_VERSION 1
#define TILLHAVEN_WINDOW_SYMBOL "tillhaven_window_api"

enum TillhavenWindowResult {
    TILLHAVEN_WINDOW_CLOSED = 0,      // the window was shown and has been closed
    TILLHAVEN_WINDOW_NO_DISPLAY = 1,  // no display could be opened
};

typedef struct {
    const char* title;
    const char* url;     // the address the window opens
    const char* origin;  // the only origin whose pages may use the script bridge
    int width, height, min_width, min_height;
    // Log sink: level as the launcher's LogLevel values (20 INFO, 30 WARNING, 40 ERROR).
    void (*log)(int level, const char* message);
    // Opens an address in the user's browser; called on a thread of its own, may block.
    void (*open_external)(const char* url);
} TillhavenWindowConfig;

typedef struct {
    int version;
    // Shows the window and runs the event loop on the calling (main) thread until it closes.
    int (*run)(const TillhavenWindowConfig* config);
} TillhavenWindowApi;

typedef const TillhavenWindowApi* (*TillhavenWindowApiFn)(void);

#ifdef __cplusplus
}
#endif
