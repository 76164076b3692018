package ZipFixture;

=head1 NAME

ZipFixture - archives and perl runs for the archive runtime's tests

=head1 DESCRIPTION

C<write_zip> builds a real zip with Archive::Zip from name/content pairs;
C<run_perl> runs the system perl on the runtime modules in a child process
(bounded wait, output captured) with a private directory of the test's own,
so nothing lands in the real /tmp/tuk-* directories.

=cut

use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use Cwd ();
use File::Basename ();
use File::Spec;
use TukTest qw(run_program scratch_dir);

our @EXPORT_OK = qw(runtime_dir write_zip zip_bytes run_perl system_library member_crc scratch_with_private);

sub runtime_dir {
    my $here = File::Basename::dirname(Cwd::abs_path(__FILE__));
    return Cwd::abs_path("$here/../..");
}

# write_zip($path, name => content, ...): a name ending in "/" is a
# directory entry; a content of [text, mode] sets the member's Unix mode,
# and [text, mode, method] its compression method (default deflated).
sub write_zip {
    my ($path, @pairs) = @_;
    my $zip = _build(@pairs);
    $zip->writeToFileNamed($path) == AZ_OK or die "can't write $path";
    return $path;
}

sub zip_bytes {
    my (@pairs) = @_;
    my $zip = _build(@pairs);
    open my $fh, '>', \my $bytes or die $!;
    $zip->writeToFileHandle($fh, 0) == AZ_OK or die 'zip to string failed';
    close $fh;
    return $bytes;
}

sub _build {
    my (@pairs) = @_;
    my $zip = Archive::Zip->new;
    while (my ($name, $content) = splice @pairs, 0, 2) {
        if ($name =~ m{/\z}) {
            $zip->addDirectory($name);
            next;
        }
        my ($text, $mode, $method) = ref $content ? @$content : ($content, 0644);
        my $member = $zip->addString($text, $name);
        $member->desiredCompressionMethod($method // COMPRESSION_DEFLATED);
        $member->unixFileAttributes($mode);
    }
    return $zip;
}

# run_perl(code => text | script => path, args => [...], env => {...},
#          temp => dir, cwd => dir): perl -I<runtime> on the code or script.
sub run_perl {
    my (%opt) = @_;
    my @cmd = ($^X, '-I' . runtime_dir());
    push @cmd, defined $opt{code} ? ('-e', $opt{code}) : $opt{script};
    push @cmd, @{ $opt{args} || [] };
    my %env = (TUK_TEMP => $opt{temp}, TUK_PROGNAME => undef, TUK_CLEAN => undef,
               TUK_0 => undef, %{ $opt{env} || {} });
    return run_program(\@cmd, env => \%env, timeout => $opt{timeout} // 60,
                       (defined $opt{cwd} ? (cwd => $opt{cwd}) : ()));
}

# The CRC-32 (eight hex digits) of an archive member, as files are named.
sub member_crc {
    my ($archive, $name) = @_;
    my $member = Archive::Zip->new($archive)->memberNamed($name) or die "no $name in $archive";
    return $member->crc32String;
}

# A scratch directory with an empty private directory "priv" in it.
sub scratch_with_private {
    my $dir = scratch_dir();
    mkdir "$dir/priv" or die "mkdir $dir/priv: $!";
    return ($dir, "$dir/priv");
}

# The system's copy of an extension library and of its module file.
sub system_library {
    my ($module) = @_;
    (my $path = $module) =~ s{::}{/}g;
    my $last = (split /::/, $module)[-1];
    for my $dir (@INC) {
        next if ref $dir;
        my $so = "$dir/auto/$path/$last.so";
        return ($so, "$dir/$path.pm") if -f $so && -f "$dir/$path.pm";
    }
    die "no system copy of $module";
}

1;
