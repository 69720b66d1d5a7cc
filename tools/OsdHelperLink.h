// OsdHelperLink.h - the batch's Tesseract helper, seen from the tool.
//   class OsdHelperLink
//   bool RunAsOsdHelper(int *status)
// A batch whose pages may ask Tesseract starts one helper process, which
// starts Tesseract once (kel_refine.so's kel_refine_osd_helper), and gives
// each worker process a channel to a child of it: a worker's first page
// that needs Tesseract then does not start Tesseract of its own (30 to 45 ms
// a worker). Nothing depends on it: a worker without a channel, or whose
// channel fails, starts Tesseract itself.
#pragma once

#include <sys/types.h>

namespace tool {

// Environment variable: the helper's end of its control socket.
constexpr const char *OsdHelperVariable = "AUTOROTATE_OSD_HELPER";

class OsdHelperLink {
public:
    OsdHelperLink() = default;
    ~OsdHelperLink() { Stop(); }
    OsdHelperLink(const OsdHelperLink &) = delete;
    OsdHelperLink &operator=(const OsdHelperLink &) = delete;

    // A new channel for one worker process: the worker's end (close-on-exec,
    // above 2; the caller closes it once the worker has it), the other end
    // sent to the helper, which is started on the first call (argv: the
    // tool's own). -1 when there is no helper or it failed, for good.
    int ChannelForWorker(char **argv);
    // Kills the helper without waiting for it (its children end with their
    // workers' channels), so that its memory is freed while the workers'
    // is; no channel is handed out after this.
    void Kill();
    // Kills the helper if it runs and reaps it.
    void Stop();

private:
    bool Start(char **argv);
    pid_t pid_ = -1;
    int control_ = -1;
    bool failed_ = false;
    bool killed_ = false;
};

// In a process started as the helper: runs it to its end and gives the exit
// status; false in any other process.
bool RunAsOsdHelper(int *status);

}  // namespace tool
