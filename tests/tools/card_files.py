"""Files on the device's card as the sync tests see them: written, read back,
and an upload's temporary copies among them."""

import os


def write(root, name, content):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)
    return path


def files_below(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as source:
                found[os.path.relpath(path, root)] = source.read()
    return found


def temporaries_below(root, at_least=0):
    return [name for name, data in files_below(root).items()
            if os.path.basename(name).startswith(".tvq-") and name.endswith(".part")
            and len(data) >= at_least]
