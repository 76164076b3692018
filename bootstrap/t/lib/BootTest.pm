package BootTest;

=head1 NAME

BootTest - running the bootstrap and building packed files in tests

=head1 DESCRIPTION

C<load_tuk_library> (L<PackFixture>'s) loads bootstrap/tuk.pl into the
test process as a library of its routines (nothing of the bootstrap runs). C<run_bootstrap>
runs the real bootstrap in a child perl under a prepared environment and
reports the state it settled. C<assemble> builds packed files with
tools/tuk-assemble (L<PackFixture/write_zip> builds zips for them).

=cut

use strict;
use warnings;
use Exporter 'import';
use File::Temp ();
use TukTest qw(source_dir run_program slurp spit);
use PackFixture qw(load_tuk_library tuk_pl_path);

our @EXPORT_OK = qw(tuk_pl user_dir_name tuk_with_clean_slot load_tuk_library run_bootstrap base_env assemble
                    layout_of);

sub tuk_pl { return tuk_pl_path() }

# The user directory's name for the user running the tests.
sub user_dir_name {
    (my $user = (getpwuid $>)[0]) =~ s/[^A-Za-z0-9_]/_/g;
    return 'tuk-' . unpack('H*', $user);
}

# A copy of tuk.pl whose CLEAN slot is filled the way the packed file
# writer fills it: the setting replaces the slot's spaces, padded to length.
sub tuk_with_clean_slot {
    my ($dir, $setting) = @_;
    my $text = slurp(tuk_pl());
    my $slot = '__ENV_TUK_CLEAN__';
    my $count = () = $text =~ /\Q$slot\E {15}/g;
    die "expected one CLEAN slot in tuk.pl, found $count" unless $count == 1;
    $text =~ s/(\Q$slot\E)( {15})/$1 . pack('A15', $setting)/e;
    return spit("$dir/tuk-slot.pl", $text);
}

# An environment with nothing of the caller's TUK_* settings, whose base
# directory for private directories is the given scratch directory.
sub base_env {
    my ($scratch, %more) = @_;
    return { PATH => '/usr/bin:/bin', TUK_TMPDIR => "$scratch", TMPDIR => "$scratch", %more };
}

# Child process: optional code before, the bootstrap's BEGIN (run by `do`,
# with $0 set as the script host would set it) or, in library mode, only its
# routines, optional code to run then, a report of the settled state into a
# file, then optional code after.
my $PROBE = <<'PERL';
my ($tuk, $report) = splice @ARGV, 0, 2;
$0 = shift @ARGV;
%s
do $tuk;
%s
my %%state = (
    progname => $__tuk_pl::progname, tuk_temp => $__tuk_pl::tuk_temp,
    quiet => $__tuk_pl::quiet, zero => $0, pid => $$, error => $::__ERROR || $@,
    argv => join("\0", @ARGV),
    tuk_temp_mode => defined $__tuk_pl::tuk_temp && -d $__tuk_pl::tuk_temp
                     ? sprintf('%%04o', (stat _)[2] & 07777) : undef,
);
$state{"ENV:$_"} = $ENV{$_} for grep { /^TUK_/ } keys %%ENV;
open my $fh, '>', $report or die "$report: $!";
print {$fh} "$_=", unpack('H*', $state{$_}), "\n" for grep { defined $state{$_} } sort keys %%state;
close $fh;
%s
PERL

# run_bootstrap(env => {...}, zero => $0, args => [...], before => code,
#               library => 1, run => code, after => code, tuk => path,
#               cwd => dir)
# Returns run_program's result plus `state`: the settled values, and the
# TUK_* environment under "ENV:NAME". Undefined values are absent.
sub run_bootstrap {
    my (%opt) = @_;
    my $report = File::Temp->new;
    my $before = ($opt{library} ? 'sub __tuk_pl::LIBRARY_ONLY {} ' : '') . ($opt{before} // '');
    my $code = sprintf $PROBE, $before, $opt{run} // '', $opt{after} // '';
    my $tuk = $opt{tuk} // tuk_pl();
    my $result = run_program(
        [ $^X, '-e', $code, $tuk, "$report", $opt{zero} // $tuk, @{ $opt{args} || [] } ],
        env => $opt{env}, clear_env => 1, cwd => $opt{cwd}, timeout => $opt{timeout} // 60,
    );
    my %state = map { /\A([^=]*)=(.*)\z/ ? ($1 => pack('H*', $2)) : () }
                split /\n/, slurp("$report") // '';
    $result->{state} = \%state;
    return $result;
}

# assemble($dir, loader => bytes, files => [path => content, ...],
#          raw_files => [name => content, ...], zip => path,
#          cache_name => name, output => name)
# Builds a packed file in $dir with tools/tuk-assemble; returns its path.
sub assemble {
    my ($dir, %opt) = @_;
    my $out = "$dir/" . ($opt{output} // 'packed');
    my @args = ('--loader', spit("$dir/loader.bin", $opt{loader} // 'LOADER'), '--output', $out);
    my $n = 0;
    for my $kind (qw(files raw_files)) {
        my @pairs = @{ $opt{$kind} || [] };
        while (my ($name, $content) = splice @pairs, 0, 2) {
            my $source = spit("$dir/content-" . $n++, $content);
            push @args, ($kind eq 'files' ? '--file' : '--raw-file'), "$name=$source";
        }
    }
    push @args, '--zip', $opt{zip} if defined $opt{zip};
    push @args, '--cache-name', $opt{cache_name} if defined $opt{cache_name};
    my $r = run_program([ $^X, source_dir() . '/tools/tuk-assemble', @args ]);
    die "tuk-assemble failed: $r->{err}" unless defined $r->{status} && $r->{status} == 0;
    return $out;
}

# What the bootstrap's readers find in a file: the archive start, the FILE
# records as [name, content], the bytes that ended the walk and where, the
# zip start and the cache name.
sub layout_of {
    my ($path) = @_;
    load_tuk_library();
    open my $fh, '<:raw', $path or die "$path: $!";
    my $size = -s $fh;
    my %layout = (cache_name => __tuk_pl::_read_cache_name($fh, $size), records => []);
    $layout{start} = __tuk_pl::_locate_archive($fh, $size, $path);
    if (defined $layout{start}) {
        my ($marker, $pos) = __tuk_pl::_walk_file_records(
            $fh, $layout{start}, sub { push @{ $layout{records} }, [@_] });
        @layout{qw(marker marker_pos)} = ($marker, $pos);
        $layout{zip_start} = __tuk_pl::_locate_zip($marker, $pos);
    }
    return \%layout;
}

1;
