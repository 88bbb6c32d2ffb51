// Runs at the creation of every document of the portal web view, frames
// included, after hostBridge is defined. Reports shortcut keys, the page load,
// whether any video of this document plays, and (top level only) a probe of
// the media capabilities. Keeps all state to itself.
(function () {
  'use strict';
  var invoke = window.hostBridge?.invoke;
  if (typeof invoke !== 'function') return;

  function call(cmd, args) {
    invoke(cmd, args).catch(console.error);
  }

  // Capture phase, so the page's own handlers cannot swallow the keys first.
  window.addEventListener('keydown', function (event) {
    var key = event.key;
    if (key !== 'F11' && key !== 'Escape') return;
    // Escape keeps its default so the page can still leave its own element full screen.
    if (key === 'F11') event.preventDefault();
    call('portal_fullscreen_shortcut', { key: key });
  }, true);

  function report() {
    call('portal_page_loaded', { url: location.href });
  }
  window.addEventListener('load', report, { once: true });

  var playingVideos = new Set();
  var reportedPlaying = false;

  function reportPlayback() {
    playingVideos.forEach(function (video) {
      if (!video.isConnected) playingVideos.delete(video);
    });
    var playing = playingVideos.size > 0;
    if (playing !== reportedPlaying) {
      reportedPlaying = playing;
      call('portal_media_state', { playing: playing });
    }
  }

  function observe(video) {
    video.dataset.lanternParlourObserved = 'true';
    video.addEventListener('playing', function () {
      playingVideos.add(video);
      reportPlayback();
    });
    ['pause', 'ended', 'waiting', 'emptied'].forEach(function (type) {
      video.addEventListener(type, function () {
        playingVideos.delete(video);
        reportPlayback();
      });
    });
  }

  // Runs for every batch of DOM changes, so removed videos are pruned too.
  function observeVideos() {
    var videos = document.querySelectorAll('video');
    for (var i = 0; i < videos.length; i++) {
      if (videos[i].dataset.lanternParlourObserved !== 'true') observe(videos[i]);
    }
    reportPlayback();
  }

  new MutationObserver(observeVideos).observe(document, { childList: true, subtree: true });
  document.addEventListener('DOMContentLoaded', observeVideos, { once: true });

  if (window.top !== window) return;

  // Without the encrypted-media query there is nothing to probe.
  if (typeof navigator.requestMediaKeySystemAccess !== 'function') return;

  var config = [{
    initDataTypes: ['cenc'],
    videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"', robustness: 'SW_SECURE_DECODE' }]
  }];
  var keySystems = ['com.widevine.alpha', 'com.microsoft.playready'];
  var codecs = ['avc1.42E01E', 'hev1.1.6.L93.B0', 'vp09.00.10.08', 'av01.0.05M.08'];

  Promise.all(keySystems.map(function (keySystem) {
    // A request that throws counts as refused, like one that rejects.
    return new Promise(function (resolve) {
      resolve(navigator.requestMediaKeySystemAccess(keySystem, config));
    }).then(function () {
      return keySystem + '=yes';
    }, function () {
      return keySystem + '=no';
    });
  })).then(function (keyTokens) {
    var probe = document.createElement('video');
    var codecTokens = codecs.map(function (codec) {
      var answer = probe.canPlayType('video/mp4; codecs="' + codec + '"');
      return codec.split('.')[0] + '=' + (answer || 'no');
    });
    call('portal_diag', {
      msg: 'probe ' + location.host + ' | ' + keyTokens.join(' ') + ' | ' + codecTokens.join(' ')
    });
  });
})();
