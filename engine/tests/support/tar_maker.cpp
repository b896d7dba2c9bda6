/*
 * Builds a tar archive by running a small Python script over a member list, both written to a
 * temporary folder. The C++ side doesn't check the lines; a script error gives a non-zero exit,
 * which run_ok reports as a test failure.
 */
#include "support/tar_maker.h"

#include "support/test_support.h"

namespace ravelbox::test {

namespace fs = std::filesystem;

void make_tar(const fs::path& archive, const std::vector<std::string>& members) {
    TempDir tmp;
    // Escapes pass through C++ and then Python: the four backslashes before the first 0 reach
    // Python as two, which mean one literal backslash, so the two characters \0 in PAXPATH become
    // a zero byte.
    std::string script =
        "import io, sys, tarfile\n"
        "t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT)\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line: continue\n"
        "    kind, name, *rest = line.split('\\t')\n"
        "    arg = rest[0] if rest else ''\n"
        "    i = tarfile.TarInfo(name)\n"
        "    i.mtime = 1600000000\n"
        "    i.mode = 0o644\n"
        "    data = None\n"
        "    if kind == 'f': data = arg.encode(); i.size = len(data)\n"
        "    elif kind == 'd': i.type = tarfile.DIRTYPE; i.mode = 0o755\n"
        "    elif kind == 'l': i.type = tarfile.SYMTYPE; i.linkname = arg\n"
        "    elif kind == 'h': i.type = tarfile.LNKTYPE; i.linkname = arg\n"
        "    elif kind == 'c': i.type = tarfile.CHRTYPE\n"
        "    elif kind == 'p': i.pax_headers = {'path': arg.replace('\\\\0', '\\0')}; data = b'x'; i.size = 1\n"
        "    t.addfile(i, io.BytesIO(data) if data is not None else None)\n"
        "t.close()\n";
    write_file(tmp / "make.py", script);
    std::string input;
    for (const auto& m : members) input += m + "\n";
    // The list goes in through standard input, so its names need no shell quoting.
    write_file(tmp / "members", input);
    run_ok(python() + " " + shell_quote((tmp / "make.py").native()) + " " + shell_quote(archive.native()) + " < " +
           shell_quote((tmp / "members").native()));
}

}  // namespace ravelbox::test
