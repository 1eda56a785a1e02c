from collections import namedtuple

VersionInfo = namedtuple("VersionInfo", ["major", "minor", "micro", "release_level"])

version_info = VersionInfo(major=0, minor=5, micro=0, release_level="beta")

__version__ = ".".join(str(n) for n in (version_info.major, version_info.minor, version_info.micro))
