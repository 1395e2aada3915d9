"""Runs face-fit-dlib over many videos on a Dask cluster: one task per video.

Each task runs the host on one video on whichever worker has room, writing the video's
records to OUTPUT_DIR/NAME.jsonl (replaced only when the video is done, so a file that exists
is complete), and returns the host's summary. Videos whose records exist already are left
out, so a job over thousands of videos that was stopped or lost a worker is run again with
the same command and does only what is left. A task that fails (a damaged video) is
reported and the others go on; a worker lost mid-task has its task retried elsewhere.

    # two local worker processes
    python3 examples/python/dask_fit_many.py --output-dir records videos/*.mp4
    # on a running cluster whose workers share the file system with this machine
    python3 examples/python/dask_fit_many.py --scheduler tcp://scheduler:8786 \\
        --output-dir /shared/records /shared/videos/*.mp4

Each worker needs face-fit-dlib (--host names it; default: on the PATH) and the videos and
the output folder at the same paths. --threads-per-task sets the host's --threads: give a
worker that many cores per task it runs at once (threads_per_worker). Needs Dask's
distributed scheduler (Debian: python3-distributed).
"""

import argparse
import os
import subprocess
import sys


def output_path(video, output_dir):
    """Where the records of a video go: OUTPUT_DIR/NAME.jsonl after its file name."""
    name = os.path.splitext(os.path.basename(video))[0] or "video"
    return os.path.join(output_dir, name + ".jsonl")


def fit_video(video, output, host="face-fit-dlib", threads=1, extra=()):
    """Runs the host on one video (on a worker). Returns (video, exit code, summary line):
    the summary is the host's last line on standard error ("... N frames in ...")."""
    command = [host, "--no-progress", "--threads", str(threads), "--output", output,
               *extra, video]
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    lines = [line for line in result.stderr.splitlines() if line.strip()]
    return video, result.returncode, lines[-1] if lines else ""


def fit_videos(client, videos, output_dir, host="face-fit-dlib", threads=1, extra=(),
               report=print):
    """One task per video whose records are not there yet; reports each as it ends.
    Returns {video: (exit code, summary)} for the videos run."""
    from distributed import as_completed

    os.makedirs(output_dir, exist_ok=True)
    todo = [v for v in videos if not os.path.exists(output_path(v, output_dir))]
    names = {}
    for v in todo:
        names.setdefault(output_path(v, output_dir), []).append(v)
    clashes = [vs for vs in names.values() if len(vs) > 1]
    if clashes:
        raise ValueError("these videos would write the same records: %s" % clashes[0])
    futures = client.map(fit_video, todo, [output_path(v, output_dir) for v in todo],
                         host=host, threads=threads, extra=tuple(extra), pure=False,
                         retries=1)
    done = {}
    for future in as_completed(futures):
        video, code, summary = future.result()
        done[video] = (code, summary)
        report("[%d/%d] %s: %s" % (len(done), len(todo), video,
                                   summary if code == 0 else "failed (%d): %s" % (code, summary)))
    return done


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("videos", nargs="+", help="video files")
    parser.add_argument("--output-dir", required=True, help="one NAME.jsonl per video")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--host", default="face-fit-dlib", help="the host on the workers")
    parser.add_argument("--threads-per-task", type=int, default=1, help="the host's --threads")
    args, extra = parser.parse_known_args(argv)  # anything else goes to the host

    from distributed import Client, LocalCluster

    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, processes=True, threads_per_worker=1,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        done = fit_videos(client, args.videos, args.output_dir, host=args.host,
                          threads=args.threads_per_task, extra=extra)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    failed = [v for v, (code, _) in done.items() if code != 0]
    print("%d videos run, %d failed, %d had their records already"
          % (len(done), len(failed), len(args.videos) - len(done)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
