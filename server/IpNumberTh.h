// IpNumberTh: the watcher of PKHttp's own folder, where PKService leaves its
// call-number notes and PKCti its event files (one watch for both). Each
// complete note is read once, deleted and told to the consoles: the number
// of a line ('k'), the end of ringing ('d' "1"), and while a line rings one
// blinker per line on the clock that pushes 'b' and 'd' "0" by turns once a
// second. Numbers and ringing of analog lines count only while the number
// source is "none" (0); other sources delete those notes unpushed. CTI event
// files go to the CTI watcher. Every pass only queues on the consoles'
// senders, so a slow console stalls neither blinking nor the watch.
#pragma once

#include <string>

#include "platform/FolderFeed.h"
#include "platform/Worker.h"

namespace server {

class TForm1;
class CtiThread;

class IpNumberTh {
  public:
    IpNumberTh(TForm1& hub, CtiThread& cti);
    ~IpNumberTh() { Stop(); }
    IpNumberTh(const IpNumberTh&) = delete;
    IpNumberTh& operator=(const IpNumberTh&) = delete;

    void Start();
    // Ends the watch and every blinker and joins them.
    void Stop();

    const std::string& Folder() const { return folder_; }
    // One complete file of the folder.
    void HandleNumberFile(const std::string& name);

  private:
    void Ring(const std::string& serial, int channel);
    void Blink(const std::string& serial, int channel, std::stop_token stop);

    TForm1& hub_;
    CtiThread& cti_;
    std::string folder_;
    platform::Worker worker_;
    platform::WorkerRegistry blinkers_;
};

}  // namespace server
