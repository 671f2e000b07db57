"""Keep what a fuzz target's runs have grown as seeds: the corpus in
build/fuzz/corpus/TARGET (scripts/fuzz.sh), cut down by libFuzzer to a set
of inputs that covers the same code edges, stored in fuzz/corpus/TARGET.tar.xz.
make_seeds.py unpacks the archives among the seeds, so the next fuzzing run
starts from them and the test suite replays them.

    python fuzz/save_corpus.py TARGET [TARGET ...]

Needs the libFuzzer binaries that scripts/fuzz.sh builds in build/fuzz/.
"""

from __future__ import annotations

import hashlib
import io
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "fuzz"


def save(target: str) -> None:
    program = BUILD / f"fuzz_{target}"
    corpus = BUILD / "corpus" / target
    if not program.is_file() or not corpus.is_dir():
        sys.exit(f"save_corpus: {program} or {corpus} is missing (run scripts/fuzz.sh SECONDS {target} first)")
    with tempfile.TemporaryDirectory() as tmp:
        # Edges only (no hit counts): the smallest set that reaches every
        # edge the corpus reaches, existing seeds included.
        merge = [str(program), "-set_cover_merge=1", "-use_counters=0", "-rss_limit_mb=2048", "-timeout=10"]
        subprocess.run([*merge, tmp, str(corpus)], check=True, capture_output=True)
        files = sorted(Path(tmp).iterdir(), key=lambda p: p.name)
        out = ROOT / "fuzz" / "corpus" / f"{target}.tar.xz"
        out.parent.mkdir(exist_ok=True)
        with tarfile.open(out, "w:xz", preset=9) as tar:
            for f in files:
                data = f.read_bytes()
                member = tarfile.TarInfo(hashlib.sha1(data).hexdigest())
                member.size, member.mode = len(data), 0o644
                tar.addfile(member, io.BytesIO(data))
    print(f"save_corpus: {target}: {len(files)} inputs in {out.relative_to(ROOT)} ({out.stat().st_size} bytes)")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for name in sys.argv[1:]:
        save(name)
