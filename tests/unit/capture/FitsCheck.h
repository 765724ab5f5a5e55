#pragma once

// Reading FITS files back with cfitsio, and checking them with fitsverify,
// for the tests of files the capture code writes.

#include <fitsio.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fitstest {

// One HDU: its image and its keywords, values as cfitsio reads them (strings without quotes).
struct Hdu {
    int bitpix = 0;
    std::vector<long> axes;
    std::map<std::string, std::string> keywords;
    std::vector<uint16_t> pixels;

    bool has(const std::string& name) const { return keywords.count(name) != 0; }
    std::string text(const std::string& name) const
    {
        const auto found = keywords.find(name);
        return found == keywords.end() ? std::string() : found->second;
    }
    double number(const std::string& name) const { return std::strtod(text(name).c_str(), nullptr); }
};

inline std::string unquoted(const std::string& value)
{
    if (value.size() >= 2 && value.front() == '\'') {
        std::string inner = value.substr(1, value.size() - 2);
        while (!inner.empty() && inner.back() == ' ')
            inner.pop_back();
        return inner;
    }
    return value;
}

// Every HDU of the file; an empty list (and a test failure) when cfitsio cannot read it.
inline std::vector<Hdu> readFits(const std::string& path)
{
    std::vector<Hdu> hdus;
    fitsfile* file = nullptr;
    int status = 0;
    if (fits_open_diskfile(&file, path.c_str(), READONLY, &status)) {
        ADD_FAILURE() << "cfitsio cannot open " << path << ": status " << status;
        return hdus;
    }
    int count = 0;
    fits_get_num_hdus(file, &count, &status);
    for (int n = 1; n <= count && status == 0; ++n) {
        int type = 0;
        fits_movabs_hdu(file, n, &type, &status);
        Hdu hdu;
        int keys = 0;
        fits_get_hdrspace(file, &keys, nullptr, &status);
        for (int k = 1; k <= keys && status == 0; ++k) {
            char name[FLEN_KEYWORD] = {}, value[FLEN_VALUE] = {}, comment[FLEN_COMMENT] = {};
            fits_read_keyn(file, k, name, value, comment, &status);
            // A long string may continue on CONTINUE cards: read it whole.
            std::string text = unquoted(value);
            if (value[0] == '\'') {
                char* whole = nullptr;
                fits_read_key_longstr(file, name, &whole, nullptr, &status);
                if (whole) {
                    text = whole;
                    fits_free_memory(whole, &status);
                }
            }
            if (std::string(name) != "CONTINUE" && std::string(name) != "COMMENT")
                hdu.keywords[name] = text;
        }
        int naxis = 0;
        long axes[3] = {0, 0, 0};
        fits_get_img_param(file, 3, &hdu.bitpix, &naxis, axes, &status);
        hdu.axes.assign(axes, axes + naxis);
        long size = naxis > 0 ? 1 : 0;
        for (int a = 0; a < naxis; ++a)
            size *= axes[a];
        hdu.pixels.resize(static_cast<size_t>(size));
        if (size > 0)
            fits_read_img(file, TUSHORT, 1, size, nullptr, hdu.pixels.data(), nullptr, &status);
        hdus.push_back(std::move(hdu));
    }
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0) << "cfitsio read " << path << " with status " << status;
    return hdus;
}

// The fitsverify program, or empty when it is not installed.
inline std::string fitsverifyProgram()
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/fitsverify";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// fitsverify's report on the file when it found errors or warnings; empty when it
// found none. Without fitsverify the files go unchecked, which is said once.
inline std::string fitsverifyProblems(const std::string& path)
{
    const std::string program = fitsverifyProgram();
    if (program.empty()) {
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "fitsverify is not installed (Debian package fitsverify): FITS files go unverified\n");
        told = true;
        return {};
    }
    const std::string report = ::testing::TempDir() + "fitsverify-" + std::to_string(::getpid()) + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string name = program;
    std::string file = path;
    char* argv[] = {name.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return "fitsverify did not start";
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(report);
    std::ostringstream text;
    text << in.rdbuf();
    std::remove(report.c_str());
    const std::string output = text.str();
    if (output.find("Verification found 0 warning(s) and 0 error(s).") != std::string::npos)
        return {};
    return output.empty() ? "fitsverify printed nothing" : output;
}

} // namespace fitstest
