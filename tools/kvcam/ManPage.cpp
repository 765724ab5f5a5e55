#include "ManPage.h"

#include "Commands.h"

#include <sstream>

namespace kvcam {

namespace {

// Text as troff reads it: backslashes and minus signs escaped, and a line
// that would start with a control character made plain text.
std::string escaped(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// A command's description: paragraphs of filled text, and its indented lines
// (the factory operations) kept one to a line.
void description(std::ostringstream& out, const std::string& text)
{
    std::istringstream lines(text);
    bool verbatim = false;
    for (std::string line; std::getline(lines, line);) {
        const bool indented = line.rfind("  ", 0) == 0;
        if (line.empty()) {
            out << (verbatim ? ".fi\n" : "") << ".IP\n";
            verbatim = false;
            continue;
        }
        if (indented && !verbatim)
            out << ".nf\n";
        else if (!indented && verbatim)
            out << ".fi\n";
        verbatim = indented;
        out << escaped(line) << "\n";
    }
    if (verbatim)
        out << ".fi\n";
}

void options(std::ostringstream& out, const std::vector<OptionInfo>& list)
{
    for (const auto& o : list) {
        out << ".TP\n.B " << escaped(o.name);
        if (o.value)
            out << " \\fI" << escaped(o.value) << "\\fR";
        out << "\n" << escaped(o.help) << "\n";
    }
}

void command(std::ostringstream& out, const Command& c)
{
    out << ".TP\n.B " << c.name;
    if (*c.usage)
        out << " \\fI" << escaped(c.usage) << "\\fR";
    out << "\n" << escaped(c.summary) << ".\n.IP\n";
    description(out, c.description);
    if (!c.options.empty()) {
        out << ".IP\nOptions of " << c.name << ":\n.RS\n";
        options(out, c.options);
        out << ".RE\n";
    }
}

} // namespace

std::string manPage(const std::vector<OptionInfo>& globalOptions, const std::string& version)
{
    std::ostringstream out;
    // No hyphenation: options and names are typed as they are printed.
    out << ".TH KVCAM 1 \"\" \"kvapi " << version << "\" \"User Commands\"\n.nh\n"
        << ".SH NAME\nkvcam \\- find and control astronomy cameras of the kvapi family\n"
        << ".SH SYNOPSIS\n.B kvcam\n[\\fIoptions\\fR] \\fICOMMAND\\fR [\\fIarguments\\fR] [\\fIcommand options\\fR]\n"
        << ".br\n.B kvcam \\-\\-help\n.br\n.B kvcam\n\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n"
        << ".br\n.B kvcam \\-\\-version\n"
        << ".SH DESCRIPTION\n.B kvcam\n"
        << "finds the cameras of this family on USB, USB3 and the local networks through libkvapi.so.4\n"
           "and controls one of them: its identity, status, capabilities, network settings,\n"
           "cooler, filter wheel, adaptive optics, guide port, sensor settings, subframe and\n"
           "exposures, whose images it downloads or writes to FITS files. It sees the library's\n"
           "public interface only, as any application does.\n"
           ".PP\n"
           "Progress lines go to the standard error (redrawn in place on a terminal), results to the\n"
           "standard output; with \\fB\\-\\-json\\fR the results are JSON. The whole command line is checked\n"
           "before the camera is asked anything. With several cameras answering, choose one with\n"
           "\\fB\\-\\-camera\\fR, \\fB\\-\\-serial\\fR or \\fB\\-\\-address\\fR.\n"
           "Each run is a new process: it discovers and initialises the camera afresh, so settings\n"
           "held only by the library (software binning, the window of an IMX455 or IMX461 camera)\n"
           "do not carry over to the next run.\n"
        << ".SH COMMANDS\n";
    for (const auto& c : commands())
        command(out, c);
    out << ".SH SERVICE COMMANDS\n"
           "Kept out of \\fBkvcam \\-\\-help\\fR: they change the camera for good.\n";
    for (const auto& c : serviceCommands())
        command(out, c);
    out << ".SH OPTIONS\nThese go before or after the command.\n";
    options(out, globalOptions);
    out << ".SH EXIT STATUS\n"
           ".TP\n.B 0\ndone\n"
           ".TP\n.B 1\nthe camera or the library failed; the message says why (with \\fB\\-\\-json\\fR also\n"
           "printed as {\"error\": ...})\n"
           ".TP\n.B 2\nthe command line is wrong\n"
           ".TP\n.B 130\ninterrupted by Ctrl\\-C, within a second (a second Ctrl\\-C ends it at once)\n"
           ".SH ENVIRONMENT\n"
           ".TP\n.B HOME\nthe library keeps its log, its settings and the cameras' debug folders under\n"
           ".I $HOME/.kvapi/\n"
           ".SH FILES\n"
           ".TP\n.I ~/.kvapi/logs/\nthe library's log, a file per day\n"
           ".TP\n.I ~/.kvapi/logging.conf\nthe library's log level, unless \\fB\\-\\-log\\fR gives one\n"
           ".TP\n.I ~/.kvapi/net.yml\nthe host's network settings for network cameras\n"
           ".SH EXAMPLES\n.nf\n"
           "kvcam list\n"
           "kvcam \\-\\-address 192.168.0.50 info\n"
           "kvcam cool \\-10\n"
           "kvcam expose 30 \\-\\-mode \"Low Gain\" \\-\\-bin 2\n"
           "kvcam capture \\-\\-count 10 \\-\\-exposure 30 \\-\\-filter 2 \\-\\-out '{frame}_{filter}_{n}.fits'\n"
           ".fi\n"
           ".SH SEE ALSO\n.BR kvsim (1)\n";
    return out.str();
}

} // namespace kvcam
