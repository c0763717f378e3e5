#!/usr/bin/python3
"""The product's Debian package: cpack -G DEB packs the build, the package installs with the real dpkg into a
test root (dpkg --root) and lists the expected files; its maintainer scripts leave this machine's services
alone there.

  package_test.py BUILD_DIR

Exits 77 (skipped) without root, which dpkg --root needs to give the files their owners.
"""
import glob
import os
import subprocess
import sys
import tempfile

EXPECTED = [
    "/usr/lib/zem/zemengine",
    "/usr/lib/zem/zemupdate",
    "/usr/lib/zem/zemhelper",
    "/usr/lib/zem/devices.dat",
    "/etc/logrotate.d/zem-site-agent",
]


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stderr.write("%s failed (%d):\n%s%s" % (" ".join(argv), result.returncode, result.stdout,
                                                     result.stderr))
        sys.exit(1)
    return result.stdout


def main(argv):
    if os.geteuid() != 0:
        print("needs root for dpkg --root")
        return 77
    build = argv[1]
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")])
        packages = glob.glob(os.path.join(out, "zem-site-agent_*.deb"))
        assert len(packages) == 1, packages
        package = packages[0]

        fields = run(["dpkg-deb", "--field", package, "Package", "Depends"])
        assert "Package: zem-site-agent" in fields, fields
        assert "libcurl4" in fields and "libc6" in fields, fields  # from the shared libraries
        control = run(["dpkg-deb", "--info", package])
        for name in ("postinst", "prerm", "conffiles"):
            assert name in control, control

        root = os.path.join(work, "root")
        for folder in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "var/log"):
            os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The libraries the package depends on are this machine's, not the test root's.
        run(["dpkg", "--root=" + root, "--log=" + os.path.join(root, "var/log/dpkg.log"),
             "--force-script-chrootless", "--force-depends", "--install", package])

        listed = run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"), "--listfiles",
                      "zem-site-agent"]).split("\n")
        status = run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"), "--show",
                      "--showformat=${db:Status-Status}", "zem-site-agent"])
        assert status == "installed", status
        for path in EXPECTED:
            assert path in listed, "%s not listed" % path
            assert os.path.isfile(root + path), "%s not installed" % path
        for program in ("zemengine", "zemupdate", "zemhelper"):
            assert os.access(os.path.join(root, "usr/lib/zem", program), os.X_OK), program
        for path in listed:
            assert not path.startswith(("/usr/local", "/tmp", build)), path
        print("installed %s: %d paths" % (os.path.basename(package), len([p for p in listed if p])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
