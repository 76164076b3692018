package TUK::Heavy;

=head1 NAME

TUK::Heavy - load extension libraries out of archives

=head1 SYNOPSIS

    require TUK::Heavy;
    TUK::Heavy::_init_dynaloader();
    require Socket;    # its Socket.so may now come from an archive

=head1 DESCRIPTION

DynaLoader looks for an extension's compiled library in the directories of
C<@INC> only. A packed program carries its libraries inside the executable
instead, so this module wraps three of DynaLoader's routines: a library
request is answered first from the libraries already written out
(C<%FullCache>), then from the archives the runtime has opened (L<TUK>),
whose member is written into the private directory under its CRC name; only
then does DynaLoader's own search run. DynaLoader's loading code always does
the actual loading, of the file written out.

This module loads nothing at its own load time, so no extension can slip
past the wrapper while it is being installed.

=over

=item C<%TUK::Heavy::FullCache>

Archive-relative library path ("auto/List/Util/Util.so") to the file it was
written to; the bootstrap also enters the reverse direction for the
libraries of its FILE records.

=item C<%TUK::Heavy::ModuleCache>

The bootstrap's FILE-record modules by path (C<buf>, C<crc>, C<name>); kept
here for the bootstrap and the packed file writer, not used by this module.

=item C<_init_dynaloader()>

Installs the wrapper; later calls change nothing.

=item C<_bootstrap($module, @rest)>, C<_dl_findfile(@args)>

The replacements of C<DynaLoader::bootstrap> and C<DynaLoader::dl_findfile>.

=item C<_dl_extract($member, $name)>

Writes an Archive::Zip member into the private directory under C<$name>
(default: its CRC-32 and the library extension) unless a file of the same
size is there, and returns the file's path.

=item C<_extract_whole($member, $file)>

Extracts the member to C<$file> without Archive::Zip's own error report;
true when the file then holds the member whole. C<$!> is the extraction's
error.

=item C<_extracted_intact($member, $file)>

Whether C<$file> holds the member whole: its size and its CRC-32.

=item C<_member_crc($member)>

The CRC-32 that the archive's central directory gives for the member: what
its data must sum to.

=back

=cut

use strict;
use warnings;
# DynaLoader's and TUK's variables are shared by name with modules loaded later.
no warnings 'once';

our $VERSION = '0.12';

our %FullCache;
our %ModuleCache;

# DynaLoader's own routines, saved by _init_dynaloader; their presence marks
# the wrapper as installed.
my ($saved_bootstrap, $saved_findfile);

# The archive-relative path of the library being loaded, for _dl_findfile.
# It holds only while its bootstrap runs (nested loads restore the outer
# one), so a later direct call of dl_findfile gets DynaLoader's own answer.
my %request;

# On a case-insensitive file system FullCache keys may differ in case.
my $case_insensitive = do {
    my $size = -s $0;
    ($size && (-s lc $0 // -1) == $size && (-s uc $0 // -1) == $size) ? 1 : 0;
};

# Used when TUK_TEMP is unset: a directory of our own, never a shared one.
my $fallback_dir;

sub _init_dynaloader {
    return if $saved_bootstrap;
    eval { require DynaLoader; DynaLoader::dl_findfile(); 1 } or return;

    $saved_bootstrap = \&DynaLoader::bootstrap;
    $saved_findfile  = \&DynaLoader::dl_findfile;
    no warnings 'redefine';
    *DynaLoader::dl_expandspec = sub { return };
    *DynaLoader::bootstrap     = \&_bootstrap;
    *DynaLoader::dl_findfile   = \&_dl_findfile;
    return;
}

sub _dl_findfile {
    my $cache_key = $request{cache_key};
    return $FullCache{$cache_key} if defined $cache_key && exists $FullCache{$cache_key};
    if ($case_insensitive && defined $cache_key) {
        my ($key) = grep { lc $_ eq lc $cache_key } keys %FullCache;
        return $FullCache{$key} if defined $key;
    }
    return $saved_findfile->(@_);
}

sub _bootstrap {
    my ($module) = @_;
    return unless $module;

    my @parts = split /::/, $module;
    my $file = $parts[-1];
    $file = DynaLoader::mod2fname(\@parts) if defined &DynaLoader::mod2fname;
    $file = substr($file, 0, 8) if $^O eq 'NetWare';
    my $path = join($^O eq 'MacOS' ? ':' : '/', @parts);
    local $request{cache_key} = my $cache_key = "auto/$path/$file.$DynaLoader::dl_dlext";

    return _bootstrap_from_cache(@_) if $FullCache{$cache_key};

    my $member = _find_library_member(\@TUK::TUK_INC, $cache_key);
    unless ($member) {
        my $result = eval { $saved_bootstrap->(@_) };
        return $result if defined $result;
        $member = _find_library_member(\@TUK::TUK_INC_LAST, $cache_key);
        return $saved_bootstrap->(@_) unless $member;
    }

    $FullCache{$cache_key} = _dl_extract($member);
    _extract_companions($member);
    return _bootstrap_from_cache(@_);
}

# DynaLoader's bootstrap walks the directories of @INC for the library before
# it asks dl_findfile. Hiding them for the call (the hooks stay) makes the
# walk find nothing, so the file DynaLoader loads is the one _dl_findfile
# answers from FullCache, never a copy lying in some directory.
sub _bootstrap_from_cache {
    local @INC = grep { ref } @INC;
    return $saved_bootstrap->(@_);
}

# The member holding the current library in one of the runtime's archive
# lists, or nothing when the runtime is not loaded.
sub _find_library_member {
    my ($list, $cache_key) = @_;
    return unless defined &TUK::_find_tuk_internals;
    my @copy = @$list;
    return TUK::_find_tuk_internals(\@copy, undef, $cache_key, 1);
}

# Libraries beside the extension's own (lib/auto/Foo/extra.so next to
# lib/auto/Foo/Foo.so) keep their names, so the dynamic loader finds them.
sub _extract_companions {
    my ($member) = @_;
    my $zip = $TUK::LastAccessedTUK or return;
    my ($prefix) = $member->fileName =~ m{\A(.*/)};
    $prefix //= '';
    my $companion = qr{\A/?\Q$prefix\E([^/]*\.\Q$DynaLoader::dl_dlext\E[^/]*)\z};
    for my $other ($zip->members) {
        next if $other->isDirectory || $other == $member;
        next unless $other->fileName =~ $companion;
        _dl_extract($other, $1);
    }
    return;
}

sub _dl_extract {
    my ($member, $name) = @_;
    unless (defined $name) {
        require DynaLoader;
        $name = $member->crc32String . ".$DynaLoader::dl_dlext";
    }

    my $path = File::Spec->catfile(_library_dir(), $name);
    die "Can't extract archive member " . $member->fileName
        . " to $path: the path has characters outside 0x20 to 0xFF\n"
        if $path =~ /[^\x20-\xFF]/;

    return $path if -f $path && -s _ == $member->uncompressedSize;

    my $tempname = "$path.$$";
    unless (_extract_whole($member, $tempname)) {
        my $error = $!;
        unlink $tempname;
        die "Can't extract archive member " . $member->fileName . " to $tempname: $error";
    }
    # Linked into place, a first copy never replaces another: of processes
    # extracting the same library at once, one copy wins and stays. Only a
    # file of another size is replaced.
    if (link $tempname, $path) {
        unlink $tempname;
        return $path;
    }
    if (-f $path && -s _ == $member->uncompressedSize) {
        unlink $tempname;
        return $path;
    }
    unless (rename $tempname, $path) {
        my $error = $!;
        # Some systems refuse to replace a library that is loaded; the copy
        # there serves as well.
        if (-e $path) {
            unlink $tempname;
        }
        else {
            die "can't rename $tempname to $path: $error";
        }
    }
    return $path;
}

# Extracts a member to $file; true when the file then holds it whole. The
# caller reports a failure, once: Archive::Zip's own report stays silent,
# and $! is left as the extraction's error.
sub _extract_whole {
    my ($member, $file) = @_;
    my $quiet = Archive::Zip::setErrorHandler(sub { });
    my $status = eval { $member->extractToFileNamed($file) } // -1;
    my $error = $!;
    Archive::Zip::setErrorHandler($quiet);
    my $whole = $status == Archive::Zip::AZ_OK() && _extracted_intact($member, $file);
    $! = $error;
    return $whole;
}

# Archive::Zip's extraction reports OK without looking at the closing of
# the file it wrote (a full disk leaves a short file) and without checking
# the data against the member's CRC-32 (a damaged archive leaves wrong
# bytes): a file counts only with the member's size and CRC-32.
sub _extracted_intact {
    my ($member, $file) = @_;
    return 0 unless -f $file && (-s _ || 0) == $member->uncompressedSize;
    open my $fh, '<:raw', $file or return 0;
    local $/;
    my $bytes = <$fh> // '';
    return Archive::Zip::computeCRC32($bytes) == _member_crc($member);
}

# Reading a stored member makes Archive::Zip sum the bytes it read into the
# member's crc32 (ready for writing the member out again), so after a read
# that value agrees with whatever the archive held. The central directory's
# value stays in eocdCrc32; a member that was not read from an archive has
# only crc32.
sub _member_crc {
    my ($member) = @_;
    return $member->{eocdCrc32} // $member->crc32;
}

sub _library_dir {
    return $ENV{TUK_TEMP} if defined $ENV{TUK_TEMP};
    unless (defined $fallback_dir) {
        require File::Temp;
        $fallback_dir = File::Temp::tempdir('tuk-lib-XXXXXXXX', TMPDIR => 1, CLEANUP => 1);
    }
    return $fallback_dir;
}

1;
