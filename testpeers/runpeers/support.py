"""The technical-support service: testpeers/support_server.py under the run's test CA, accepting
every request, so that the settings' support form can be sent and its "Sent" seen.

Each request's fields show in DIR/support.out (one QUERY line per request); the program itself
never logs what the user typed.
"""

import os


def start(ctx):
    os.makedirs(ctx.ca_dir, mode=0o700, exist_ok=True)
    support = ctx.start("support", [ctx.script("support_server.py"), "--ca-dir", ctx.ca_dir, "--mode", "success",
                                    "--lifetime", "0"])
    url = f"https://127.0.0.1:{support.port}"
    ctx.config["support_service_url"] = url
    ctx.config["support_ca_file"] = support.value("CA")
    ctx.describe("support", url=url, ca=support.value("CA"), output=support.out_path)
    ctx.row("technical support", url,
            f"Settings, Technical support: a filled form is sent here (its fields show in {support.out_path})")
