"""tvqctl update against the simulated device: progress, verdict, refusal."""

import json
import unittest

from tvqctl_case import OK, REFUSED_BY_DEVICE, DeviceTestCase


class UpdateTest(DeviceTestCase):
    def test_update_is_accepted_and_an_empty_file_refused(self):
        firmware = self.local_file("fw.bin", b"\x01" * 50000)
        run = self.tvqctl("update", firmware)
        self.assertEqual((run.returncode, run.stdout),
                         (OK, "update fw.bin: accepted by the device (code 0)\n"), run.stderr)
        self.assertIn("update fw.bin: 100%\n", run.stderr)
        self.assertEqual(self.device.state()["last_upload"], "fw.bin")

        empty = self.local_file("empty.bin", b"")
        run = self.tvqctl("--json", "update", empty)
        self.assertEqual(run.returncode, REFUSED_BY_DEVICE)
        self.assertEqual(json.loads(run.stdout)["error"], "device-refused")
        self.assertIn("code 1", run.stderr)


if __name__ == "__main__":
    unittest.main()
