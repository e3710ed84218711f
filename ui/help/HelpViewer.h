#pragma once
// The help viewer: a window of its own beside the wizard showing one help page, an
// embedded file per topic and language written in blocks that each begin with a line
// "@" + tag:
//   @txt    alignment, style, name of an embedded text file: that file's lines
//   @str    alignment, style, text lines (the first always; the next ones up to a line
//           that begins with "@", or the end of the file)
//   @title  alignment, title text, in the title font
//   @img    alignment, name of an embedded GIF picture
//   @lnk    link text, name of the help page to open ("vantora.<topic>.hlp")
// Alignment "right", "center", "grouped" (justified, for txt and str; left for the
// others) or anything else for left; style "bold" or anything else for normal. Lines
// outside blocks and unknown tags add nothing; a block cut short by the end of the
// file adds nothing and ends the page.
#include "runtime/core/Containers.h"
#include "runtime/gui/Frame.h"

// Shows the page "vantora.<topic>.hlp" in the user-interface language (read from
// "vantora.<topic>.<language>.hlp"); a page missing in that language shows nothing.
// Asking for the page now shown only brings the window up.
void showHelpTopic(const Ref<String>& name);

// The content of a page from its lines; links report to linkListener.
Ref<Comp> buildHelpContent(const TList<Ref<String>>& lines, const Ref<EventListener>& linkListener);

// Follows a link (an ActionEv naming the page), hides the help window on Escape and
// scrolls the page on Up, Down, Page Up, Page Down, Home and End.
class HelpLinkListener : public EventListener {
public:
    void onEvent(const Ref<Event>& e) override;
};

// The help window (null before the first page), the file it shows, and the listener.
Ref<Frame> helpWindow();
Ref<String> helpPageShown();
Ref<HelpLinkListener> helpLinkListener();
// Releases the viewer's window and state (end of the program, tests).
void clearHelpViewer();
