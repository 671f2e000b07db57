"""``python -m dng FILE...``: see ``dng._cli``."""

import sys

from dng._cli import main

if __name__ == "__main__":
    sys.exit(main())
