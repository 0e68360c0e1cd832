"""The code blocks of the README, taken from it as they stand, so that what the
tests build and run is what a reader copies. As a script, it writes the C++
programs for the build: readme_code.py README.md OUTPUT_DIR."""

import os
import re
import sys

# The README's C++ programs: the file the build makes of each, and its section.
CPP_PROGRAMS = {
    "event_loop_qt.cpp": "Using your app's event loop",
    "several_displays.cpp": "Controlling several displays",
}


def section_blocks(text, heading, language):
    """The blocks fenced as `language` under the heading "## heading"."""
    start = text.index(f"\n## {heading}\n")
    end = text.find("\n## ", start + 1)
    section = text[start:] if end < 0 else text[start:end]
    return re.findall(rf"^```{language}\n(.*?)^```$", section, re.S | re.M)


def readme_blocks(readme, heading, language):
    with open(readme, encoding="utf-8") as source:
        return section_blocks(source.read(), heading, language)


def write_programs(readme, output_dir):
    os.makedirs(output_dir, exist_ok=True)
    for name, heading in CPP_PROGRAMS.items():
        blocks = readme_blocks(readme, heading, "cpp")
        if len(blocks) != 1:
            sys.exit(f"{readme}: the section \"{heading}\" holds {len(blocks)} C++ blocks, not 1")
        with open(os.path.join(output_dir, name), "w", encoding="utf-8") as out:
            out.write(blocks[0])


if __name__ == "__main__":
    write_programs(sys.argv[1], sys.argv[2])
