// A small application: it says what it does as it goes, through the
// system's own services (logging, a timer, the file system, the host's
// clock), catches and reports a script error, and ends with exit code 0.
(function (kernel, bundle, descriptor) {
    var options = kernel.startupOptions || {};
    var say = function (text) { kernel.print('hello: ' + text); };
    var log = function (severity, text) {
        kernel.Log.writeLog('HELLO', kernel.Log.Severity[severity], text);
    };

    kernel.applicationStarted();
    say('started as ' + descriptor.name + ' ' + descriptor.version);
    log('INFO', 'hello started');
    say('wrote a line to the log (category HELLO)');

    // A file of this bundle: through the bundle, which reads it wherever
    // the bundle came from (a downloaded archive, or a folder on disk).
    // From disk, the file system reads it too.
    var greeting = bundle.loadResource('greeting.txt').peekAllText();
    var disk = options.loaderConfiguration && options.loaderConfiguration.disk;
    say('read ' + JSON.stringify(greeting.trim()) + ' from greeting.txt (' +
        (disk ? 'bundle on disk' : 'downloaded bundle') + ')');
    if (disk) {
        var file = kernel.FileSystem.join([disk.path, descriptor.name, 'greeting.txt']);
        say('the file system reads the same from ' + file + ': ' +
            (kernel.FileSystem.read(file) === greeting));
    }

    say('the host clock says ' + new Date(kernel.terminalClock.time()).toISOString());

    try {
        JSON.parse('{ not json');
    }
    catch (error) {
        log('ERROR', 'caught a script error: ' + error.message);
        say('caught and reported a script error: ' + error.message);
    }

    kernel.timerService.setTimeout(function () {
        say('a timer fired after 100 ms; ending with exit code 0');
        log('INFO', 'hello ended');
        kernel.quit();
    }, 100);
})
