#pragma once

#include <atomic>
#include <string>

#include "link/link_host.h"

namespace qvx::twain {

// The view panel's messages on their way to its message centre (`target`): the camera link's and
// the panel's own captions with the data source's English texts (source_messages.h), a caption
// it has no text for with the text it came with. Once silenced, at the panel's end, it passes on
// neither messages nor close requests: what fails while the panel takes the camera down is the
// panel's own doing, not the user's news. Any thread.
class PanelMessages : public link::LinkHost {
  public:
    explicit PanelMessages(link::LinkHost& target) : target_(target) {}

    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override;
    void show_unowned_message(const std::string& caption, const std::string& text,
                              link::MessageIcon icon) override;
    void request_close() override;

    void silence() { silent_.store(true); }
    bool silenced() const { return silent_.load(); }

  private:
    link::LinkHost& target_;
    std::atomic<bool> silent_{false};
};

}  // namespace qvx::twain
