"""One folder, two front doors: tvqctl sync and display.sync plan and do the
same, since both take the plan from the library."""

import json
import os
import subprocess
import sys

import pytest

import tvq
from card_files import files_below, write
from conftest import DEADLINE
from device_fixture import TVQCTL, SimulatedDevice, without_reading_everything

# Run in a process of its own, so that it reads the folder under the same
# rights as tvqctl does.
SYNC_IN_A_CHILD = """
import asyncio, json, sys, tvq
async def main():
    async with tvq.Display("127.0.0.1", command_port=int(sys.argv[1]),
                           ftp_port=int(sys.argv[2])) as display:
        result = await display.sync(sys.argv[3])
    print(json.dumps({"uploaded": sorted(result.uploaded), "created": result.created,
                      "unchanged": result.unchanged, "bytes_uploaded": result.bytes_uploaded,
                      "skipped": result.skipped, "not_sent": result.not_sent,
                      "conflicts": result.conflicts, "unreadable": result.unreadable}))
asyncio.run(main())
"""

BIG = bytes(range(256)) * (12 * 1024)  # 3 MiB: large enough to go on from a part


def tricky_folder(root, outside):
    """Every kind of entry that the plan decides on."""
    for name, content in [("same.jpg", b"s" * 100), ("changed.jpg", b"c" * 2000),
                          ("A.jpg", b"A"), ("a.jpg", b"a"), ("album/deep/y.jpg", b"y" * 5),
                          ("clash.mp4", b"x"), ("locked/x.jpg", b"x"), ("big.mp4", BIG)]:
        write(root, name, content)
    write(outside, "secret.jpg", b"secret")
    os.symlink(os.path.join(outside, "secret.jpg"), os.path.join(root, "out.jpg"))
    os.symlink("missing.jpg", os.path.join(root, "broken.jpg"))
    with open(os.path.join(os.fsencode(root), b"caf\xe9.jpg"), "wb") as out:
        out.write(b"latin")


def device_side(media, temporary):
    """What the device holds before: a file of the same size, one of another, a
    folder where a file belongs and the first MiB of the big file's upload."""
    write(media, "same.jpg", b"S" * 100)
    write(media, "changed.jpg", b"c" * 10)
    os.makedirs(os.path.join(media, "clash.mp4"))
    write(media, temporary, BIG[:1 << 20])


def tvqctl_answer(device, prefix, *arguments):
    # Bytes: tvqctl names a local file as its name is, UTF-8 or not.
    run = subprocess.run(prefix + [TVQCTL] + device.tvqctl_options() +
                         ["--json", "sync", *arguments], capture_output=True, timeout=DEADLINE)
    assert run.returncode in (0, 1), run.stderr
    return json.loads(run.stdout.decode("utf-8", "surrogateescape"))


def test_tvqctl_and_python_plan_and_do_the_same(tmp_path):
    prefix = without_reading_everything()
    if prefix is None:
        pytest.skip("root reads every folder here, and setpriv is missing to stop it")
    local, outside = str(tmp_path / "show"), str(tmp_path / "outside")
    tricky_folder(local, outside)
    temporary = tvq._tvq.Session.temporary_name_for(os.path.join(local, "big.mp4"), "big.mp4")
    assert temporary
    sim = SimulatedDevice(devices=2)
    try:
        by_tvqctl, by_python = sim.devices
        for device in sim.devices:
            device_side(device.media_folder, temporary)
        os.chmod(os.path.join(local, "locked"), 0)
        try:
            plan = tvqctl_answer(by_tvqctl, prefix, "--dry-run", local)
            done = tvqctl_answer(by_tvqctl, prefix, local)
            child = subprocess.run(
                prefix + [sys.executable, "-c", SYNC_IN_A_CHILD, str(by_python.command_port),
                          str(by_python.ftp_port), local],
                capture_output=True, text=True, timeout=DEADLINE)
        finally:
            os.chmod(os.path.join(local, "locked"), 0o755)
        assert child.returncode == 0, child.stderr
        python = json.loads(child.stdout)

        def steps(action):
            return [step["name"] for step in plan["plan"] if step["action"] == action]

        def pairs(entries):
            return [[entry["name"], entry["reason"].replace(" (--follow-links follows it)", "")]
                    for entry in entries]

        # Where the folder stays readable even so (some containers), its file goes too.
        locked = [] if python["unreadable"] == ["locked"] else ["locked/x.jpg"]
        assert steps("upload") == python["uploaded"] == sorted(done["uploaded"]) == sorted(
            ["album/deep/y.jpg", "big.mp4", "changed.jpg"] + locked)
        assert steps("create-folder") == python["created"] == ["album", "album/deep", "locked"]
        assert plan["unchanged"] == python["unchanged"] == 1
        assert pairs(plan["skipped"]) == python["skipped"]
        # tvqctl's JSON writes bytes that are not UTF-8 as U+FFFD.
        assert pairs(plan["not_sent"]) == [
            [os.fsencode(name).decode("utf-8", "replace"), reason]
            for name, reason in python["not_sent"]]
        assert pairs(plan["conflicts"]) == python["conflicts"] == [
            ["clash.mp4", "a file here, but not on the device; left as it is"]]
        assert {name for name, _ in python["skipped"]} >= {"out.jpg", "broken.jpg"}
        assert {name for name, _ in python["not_sent"]} == {
            "A.jpg", "a.jpg", os.fsdecode(b"caf\xe9.jpg")}
        if not locked:
            assert ["locked", "cannot be read: Permission denied"] in python["skipped"]
        # Both went on from the part the device held, and sent only the rest.
        assert done["bytes_uploaded"] == python["bytes_uploaded"] == (
            len(BIG) - (1 << 20) + 2000 + 5 + len(locked))
        assert files_below(by_tvqctl.media_folder) == files_below(by_python.media_folder)
    finally:
        sim.stop()
