"""Fits the faces of a video with face_fit, using the landmarks face-fit-dlib detected.

    face-fit-dlib --output clip.jsonl examples/data/megamind_3s.mp4
    python3 examples/python/fit_video_with_host_detections.py \\
        examples/data/megamind_3s.mp4 clip.jsonl -o clip_fit.avi --records clip_fit.jsonl

The video is read with OpenCV; the host's records give each frame's detected landmarks
("landmarks", by "frame" and "track"). Each track gets a face_fit.Fitter of its own and is
fitted with Fitter.fit_frame (the full fit: camera-frame pose, quality, ...); each frame is
annotated (detected points yellow, fitted points blue, the head's axes drawn by
cv2.drawFrameAxes from the result's rvec and tvec, yaw/pitch/roll and distance) and written
to OUTPUT (.avi: MJPG, .mp4: MPEG-4). --records writes one JSON line per fitted face.
--focal gives the camera's focal length in pixels (default: the image width, assumed).
"""

import argparse
import json
import sys

import cv2
import numpy

import face_fit


def read_detections(path):
    """{frame: [(track, landmarks 68 x 2)]} from the host's JSON lines."""
    detections = {}
    with open(path) as f:
        for order, line in enumerate(f):
            try:
                record = json.loads(line)
            except ValueError:
                continue  # a record cut off at the end of a stopped run
            if not isinstance(record, dict) or not record.get("landmarks"):
                continue  # a frame without a face
            frame = record.get("frame", order)
            track = record.get("track", record.get("face", 0))
            points = numpy.array(record["landmarks"], dtype=numpy.float64).reshape(68, 2)
            detections.setdefault(frame, []).append((track, points))
    return detections


def draw(image, detected, result, camera):
    for x, y in detected:
        cv2.circle(image, (int(round(x)), int(round(y))), 2, (0, 220, 255), -1)
    for x, y in result.fitted:
        cv2.circle(image, (int(round(x)), int(round(y))), 1, (255, 120, 0), -1)
    if result.rvec is not None:
        # The model frame's axes, 50 mm long, at the model origin, in the camera frame.
        cv2.drawFrameAxes(image, camera, None, result.rvec, result.tvec, 50.0, 2)
    x, y = detected[:, 0].min(), detected[:, 1].min() - 8
    text = "yaw %.0f pitch %.0f roll %.0f  %.0f cm" % (
        result.camera_yaw, result.camera_pitch, result.camera_roll, result.distance / 10)
    cv2.putText(image, text, (int(x), int(max(y, 12))), cv2.FONT_HERSHEY_SIMPLEX, 0.4,
                (255, 255, 255), 1, cv2.LINE_AA)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("video", help="the video the records were made from")
    parser.add_argument("records", help="face-fit-dlib's JSON lines for that video")
    parser.add_argument("-o", "--output", help="annotated video (.avi or .mp4)")
    parser.add_argument("--records-out", "--records", dest="records_out",
                        help="write the fits as JSON lines")
    parser.add_argument("--focal", type=float, help="focal length in pixels")
    parser.add_argument("--landmarks", default="auto", choices=face_fit.LANDMARK_SETS)
    args = parser.parse_args(argv)

    detections = read_detections(args.records)
    video = cv2.VideoCapture(args.video)
    if not video.isOpened():
        sys.exit("cannot open the video %s" % args.video)
    # VideoCapture.get returns floats; the binding takes sizes that hold integers.
    width = video.get(cv2.CAP_PROP_FRAME_WIDTH)
    height = video.get(cv2.CAP_PROP_FRAME_HEIGHT)
    fps = video.get(cv2.CAP_PROP_FPS) or 25.0
    writer = None
    if args.output:
        fourcc = cv2.VideoWriter_fourcc(*("mp4v" if args.output.endswith(".mp4") else "MJPG"))
        writer = cv2.VideoWriter(args.output, fourcc, fps, (int(width), int(height)))
        if not writer.isOpened():
            sys.exit("cannot write the video %s" % args.output)
    out = open(args.records_out, "w") if args.records_out else None
    fitters = {}
    frames = fitted = refused = 0
    try:
        while True:
            ok, image = video.read()
            if not ok:
                break
            for track, points in detections.get(frames, []):
                fitter = fitters.setdefault(track, face_fit.Fitter())
                try:
                    result = fitter.fit_frame(points, width, height, focal_length=args.focal,
                                              landmark_set=args.landmarks)
                except face_fit.FitRefusedError as e:
                    refused += 1
                    print("frame %d, track %s: %s" % (frames, track, e.reason), file=sys.stderr)
                    continue
                fitted += 1
                camera = numpy.array([[result.focal_length, 0, result.principal_point[0]],
                                      [0, result.focal_length, result.principal_point[1]],
                                      [0, 0, 1]])
                draw(image, points, result, camera)
                if out:
                    out.write(json.dumps({
                        "frame": frames, "track": track, "yaw": result.yaw,
                        "pitch": result.pitch, "roll": result.roll,
                        "camera_yaw": result.camera_yaw, "camera_pitch": result.camera_pitch,
                        "camera_roll": result.camera_roll, "distance": result.distance,
                        "quality": result.quality, "residual": result.residual,
                        "timestamp_ms": frames * 1000.0 / fps,
                        "rvec": [float(v) for v in result.rvec] if result.rvec is not None
                        else None,
                        "tvec": [float(v) for v in result.tvec] if result.tvec is not None
                        else None}) + "\n")
            if writer:
                writer.write(image)
            frames += 1
    finally:
        video.release()
        if writer:
            writer.release()
        if out:
            out.close()
        for fitter in fitters.values():
            fitter.close()
    print("%s: %d frames, %d faces fitted, %d refused, %d tracks"
          % (args.video, frames, fitted, refused, len(fitters)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
