package PackFixture;

=head1 NAME

PackFixture - packed programs for tests: FILE records, zips, loaders, runs

=head1 SYNOPSIS

    use PackFixture qw(pack_program run_packed module_members);

    my $packed = pack_program($dir,
        zip => [ 'script/main.pl' => $text, module_members('POSIX') ]);
    my $r = run_packed($packed, args => ['a b'], tmpdir => $dir);

=head1 DESCRIPTION

A packed program is a loader, FILE records, a zip and the archive trailer,
built here with tools/tuk-assemble.

The FILE records hold what a packed program needs before it can read a
zip: the archive runtime (runtime/), Archive::Zip, and every module and
extension library these load, found by loading them (and using the zip
library once) in a child perl and listing C<%INC> and
C<@DynaLoader::dl_shared_objects>. Modules are stored as the packed file
writer stores them: documentation stripped, position lines naming their
source, known modules patched (L<TUK::Filter::PodStrip>,
L<TUK::Filter::PatchContent>); libraries byte for byte under "auto/...".

The loader is the real launcher (build/bin/tuk-launcher) once it is built,
otherwise the bootstrap script itself, run by the system perl (its text
ends with "__END__", so perl ignores the archive behind it). C<loader>
forces one of them.

=head2 Routines

=over

=item C<runtime_records()>

The FILE records a packed program needs, as [record path, source file].

=item C<record_content($path, $source)>

The content of a FILE record for C<$path> from the file C<$source>, as
the packed file writer stores it.

=item C<module_members(@modules)>

Zip members for system modules: "lib/<path>.pm" and, for an XS module, its
library as "lib/auto/.../<name>.so".

=item C<pack_program($dir, %opt)>

Writes a packed file into C<$dir> and returns its path. Options: C<zip>
(member name/content pairs, or a path to a zip), C<records> (false: no
runtime records), C<extra_records> (path/content pairs), C<raw_records>
(name/content pairs stored without a CRC prefix), C<loader> ("launcher",
"script" or a file), C<cache_name>, C<output> (file name).

=item C<run_packed($packed, %opt)>

Runs a packed file with a clean environment whose base directory for
private directories is C<tmpdir> (a test's own). Options: C<args>, C<env>,
C<cwd>, C<tmpdir>, C<as> (the name to start it by, such as "./app" with
C<cwd>), C<perl_args> (for a script loader), C<timeout>. Returns the
result of L<TukTest/run_program>. C<packed_command> and C<packed_env> give
the command and the environment alone.

=item C<run_tukl(\@args, %opt)>, C<run_clean(\@argv, %opt)>

build/bin/tukl (or the loader given as C<program>) with C<@args>, and any
command, run as C<run_packed> runs a packed file: the clean environment,
C<tmpdir>, C<env>, C<cwd>, C<timeout> (for tukl 180 seconds by default).

=item C<load_tuk_library()>

Loads bootstrap/tuk.pl into the test process, once, as a library of its
routines (its layout readers and writers; nothing of the bootstrap runs).

=item C<loader_kind()>

"launcher" when build/bin/tuk-launcher exists, else "script".

=item C<private_dirs($tmpdir)>

The private directories made below a base directory.

=item C<system_perl_dirs()>

The system's perl library directories: nothing a packed program loads may
come from them.

=item C<probe_script()>, C<parse_report($text)>

The entry script tests/lib/packed-probe.pl, which reports what a packed
program sees (arguments, C<$0>, TUK_* variables, C<@INC>, LibCache,
C<%INC>, loaded and mapped libraries, FullCache, the private directory)
and obeys words such as "use=POSIX", "hooks-only", "exit=3", "die=text",
"tkexit=3"; and its report as key => [values].

=back

=cut

use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use Config ();
use File::Path ();
use TukTest qw(source_dir bin run_program slurp spit);

our @EXPORT_OK = qw(runtime_records record_content module_members pack_program run_packed run_tukl run_clean
                    loader_kind launcher_path private_dirs system_perl_dirs write_zip tuk_pl_path
                    load_tuk_library
                    packed_command packed_env
                    probe_script parse_report);

sub runtime_dir { return source_dir() . '/runtime' }
sub tuk_pl_path { return source_dir() . '/bootstrap/tuk.pl' }

sub load_tuk_library {
    return if defined &__tuk_pl::_locate_archive;
    no warnings 'once';
    local *__tuk_pl::LIBRARY_ONLY = sub { };
    my $path = tuk_pl_path();
    do $path;
    die 'loading tuk.pl: ', ($@ || $!) unless defined &__tuk_pl::_locate_archive;
    return;
}

sub launcher_path {
    my $launcher = bin('tuk-launcher');
    return -x $launcher ? $launcher : undef;
}

sub loader_kind { return launcher_path() ? 'launcher' : 'script' }

# What the packed program's runtime loads before and while it reads a zip.
my $GATHER = <<'PERL';
use strict;
require TUK; require TUK::Heavy; require TUK::SetupProgname; require TUK::SetupTemp;
require XSLoader; require DynaLoader; require Carp; require Carp::Heavy;
require Exporter::Heavy; require IO::File; require File::Find; require File::Spec;
require File::Temp; require File::Glob; require File::Path; require Fcntl; require Cwd;
require Config; require Archive::Zip;
my @keys = map { $Config::Config{$_} } qw(_exe path_sep dlext version archname);

# The zip library's own lazy loads: write, read in place, extract, serve.
my $dir = File::Temp::tempdir(CLEANUP => 1);
my $zip = Archive::Zip->new;
$zip->addDirectory('lib/');
$zip->addString('x' x 5000, 'lib/a/b.txt')->desiredCompressionMethod(8);
$zip->writeToFileNamed("$dir/z.zip") == 0 or die 'write';
open my $fh, '<:raw', "$dir/z.zip" or die;
my $read = Archive::Zip->new;
$read->readFromFileHandle($fh, "$dir/z.zip") == 0 or die 'read';
for my $member ($read->members) {
    my $crc = $member->crc32String;
    my $bytes = $member->contents;
    $member->extractToFileNamed("$dir/out/" . $member->fileName);
}
my $tmp = IO::File->new_tmpfile;
my ($tfh, $tname) = File::Temp::tempfile(DIR => $dir);
flock($tfh, Fcntl::LOCK_EX());

print "INC\t$_\t$INC{$_}\n" for sort keys %INC;
print "SO\t$_\n" for @DynaLoader::dl_shared_objects;
PERL

my $records;
sub runtime_records {
    return @$records if $records;
    my $r = run_program([ $^X, '-I' . runtime_dir(), '-e', $GATHER ],
                        env => { PATH => '/usr/bin:/bin' }, clear_env => 1);
    die "gathering the runtime's modules failed: $r->{err}" unless defined $r->{status} && $r->{status} == 0;
    my @dirs = grep { !ref } (runtime_dir(), @INC);
    my (@list, %seen);
    for my $line (split /\n/, $r->{out}) {
        my ($kind, @fields) = split /\t/, $line;
        my ($path, $source) = $kind eq 'INC' ? @fields : (undef, $fields[0]);
        next unless defined $source && $source =~ m{\A/} && -f $source;
        if (!defined $path) {
            ($path) = map { $source =~ m{\A\Q$_\E/(auto/.+)\z} ? $1 : () } @dirs;
            die "no library directory holds $source" unless defined $path;
        }
        push @list, [$path, $source] unless $seen{$path}++;
    }
    $records = \@list;
    return @list;
}

# The record content as the packed file writer stores it.
sub record_content {
    my ($path, $source) = @_;
    my $text = slurp($source);
    return $text unless $path =~ /\.(?:pm|ix|al)\z/i;
    require lib;
    lib->import(runtime_dir());
    require TUK::Filter::PodStrip;
    require TUK::Filter::PatchContent;
    TUK::Filter::PodStrip->new->apply(\$text, $source);
    TUK::Filter::PatchContent->new->apply(\$text, $source, $path);
    return $text;
}

sub module_members {
    my (@modules) = @_;
    my @members;
    for my $module (@modules) {
        (my $path = $module) =~ s{::}{/}g;
        my $last = (split /::/, $module)[-1];
        my ($dir) = grep { !ref && -f "$_/$path.pm" } @INC;
        die "no system copy of $module" unless defined $dir;
        push @members, "lib/$path.pm" => slurp("$dir/$path.pm");
        my $so = "$dir/auto/$path/$last.$Config::Config{dlext}";
        push @members, "lib/auto/$path/$last.$Config::Config{dlext}" => slurp($so) if -f $so;
    }
    return @members;
}

# write_zip($path, name => content, ...): deflated members; a name ending
# in "/" is a directory entry.
sub write_zip {
    my ($path, @pairs) = @_;
    my $zip = Archive::Zip->new;
    while (my ($name, $content) = splice @pairs, 0, 2) {
        if ($name =~ m{/\z}) { $zip->addDirectory($name); next }
        $zip->addString($content, $name)->desiredCompressionMethod(COMPRESSION_DEFLATED);
    }
    $zip->writeToFileNamed($path) == AZ_OK or die "can't write $path";
    return $path;
}

sub pack_program {
    my ($dir, %opt) = @_;
    my $output = $opt{output} // 'packed';
    my $work = "$dir/.pack-$output";
    File::Path::make_path("$work/records");

    my @args;
    my $n = 0;
    my $add = sub {
        my ($switch, $name, $content) = @_;
        my $file = spit("$work/records/" . $n++, $content);
        push @args, $switch, "$name=$file";
    };
    if ($opt{records} // 1) {
        $add->('--file', $_->[0], record_content(@$_)) for runtime_records();
    }
    for my $kind ([extra_records => '--file'], [raw_records => '--raw-file']) {
        my @pairs = @{ $opt{ $kind->[0] } || [] };
        while (my ($name, $content) = splice @pairs, 0, 2) {
            $add->($kind->[1], $name, $content);
        }
    }
    if (ref $opt{zip}) {
        push @args, '--zip', write_zip("$work/app.zip", @{ $opt{zip} });
    }
    elsif (defined $opt{zip}) {
        push @args, '--zip', $opt{zip};
    }
    push @args, '--cache-name', $opt{cache_name} if defined $opt{cache_name};

    my $loader = $opt{loader} // loader_kind();
    $loader = $loader eq 'launcher' ? launcher_path() // die 'the launcher is not built'
            : $loader eq 'script'   ? tuk_pl_path()
            :                         $loader;
    my $out = "$dir/$output";
    my $r = run_program([ $^X, source_dir() . '/tools/tuk-assemble',
                          '--loader', $loader, '--output', $out, @args ]);
    die "tuk-assemble failed: $r->{err}" unless defined $r->{status} && $r->{status} == 0;
    chmod 0755, $out;
    return $out;
}

# Whether a packed file's loader is the bootstrap script (run by perl).
sub _is_script_loader {
    my ($packed) = @_;
    open my $fh, '<:raw', $packed or die "$packed: $!";
    read $fh, my $head, 5;
    return $head eq 'eval ';
}

sub run_packed {
    my ($packed, %opt) = @_;
    return run_clean([ packed_command($packed, %opt), @{ $opt{args} || [] } ], %opt);
}

# A tukl run may build a distribution, so it gets longer by default.
sub run_tukl {
    my ($args, %opt) = @_;
    return run_clean([ $opt{program} // bin('tukl'), @$args ], timeout => 180, %opt);
}

sub run_clean {
    my ($argv, %opt) = @_;
    return run_program($argv, env => packed_env(%opt), clear_env => 1,
                       cwd => $opt{cwd}, timeout => $opt{timeout} // 120);
}

# The command that starts a packed file (under the name given as "as",
# relative to the directory it runs in).
sub packed_command {
    my ($packed, %opt) = @_;
    my $name = $opt{as} // $packed;
    return _is_script_loader($packed) ? ($^X, @{ $opt{perl_args} || [] }, $name) : ($name);
}

# A clean environment: PATH, USER (the launcher's user name comes from it),
# the base directory "tmpdir" and "env".
sub packed_env {
    my (%opt) = @_;
    my %env = (PATH => '/usr/bin:/bin', USER => scalar getpwuid($>), %{ $opt{env} || {} });
    $env{TUK_TMPDIR} = "$opt{tmpdir}" if defined $opt{tmpdir};
    return \%env;
}

sub private_dirs {
    my ($tmpdir) = @_;
    return sort grep { -d } glob("$tmpdir/tuk-*/*");
}

# The library directories of a perl started with nothing of ours.
sub system_perl_dirs {
    my $r = run_program([ $^X, '-e', 'print "$_\n" for @INC' ], env => { PATH => '/usr/bin:/bin' },
                        clear_env => 1);
    my %dirs = map { $_ => 1 } grep { defined && m{\A/} } split(/\n/, $r->{out}),
        map { $Config::Config{$_} } qw(archlibexp privlibexp sitearchexp sitelibexp
                                       vendorarchexp vendorlibexp);
    return sort keys %dirs;
}

# The text of tests/lib/packed-probe.pl, the entry script of test programs.
sub probe_script { return slurp(source_dir() . '/tests/lib/packed-probe.pl') }

# parse_report($text): the probe's lines as key => [values in order].
sub parse_report {
    my ($text) = @_;
    my %report;
    for my $line (split /\n/, $text // '') {
        my ($key, $value) = $line =~ /\A([^\t]*)\t(.*)\z/s or next;
        $value =~ s/\\x([0-9a-f]{2})/chr hex $1/ge;
        push @{ $report{$key} }, $value;
    }
    return \%report;
}

1;
