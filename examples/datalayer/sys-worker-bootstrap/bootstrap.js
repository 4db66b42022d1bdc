// The bootstrap of this application's workers.  Every version resolution
// names both bootstraps, so the application carries this one; datalayer
// starts no worker, so it only says so if one is ever started.
(function (kernel, bundle, descriptor) {
    kernel.print('datalayer worker: started as ' + descriptor.name + ' ' +
                 descriptor.version + '; datalayer has no work for workers');
    kernel.quit();
})
